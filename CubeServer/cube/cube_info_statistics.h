// The query statistics inside a cube-info record: they save and load
// themselves through the COM block-stream adapters, here attached to the
// native stream of the cube-info file.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/types.h"

struct ICLYRQueryStatistics;

namespace ZrSerialization {
class WriteBlockStream;
class ReadBlockStream;
}  // namespace ZrSerialization

namespace ZrCOMShared {

// The statistics save themselves into `stream`; their failure is returned.
HRESULT SaveStatistics(ICLYRQueryStatistics* statistics, ZrSerialization::WriteBlockStream& stream);
// A new statistics object loads itself from `stream` and replaces
// `statistics` on success. E_OUTOFMEMORY when none can be made.
HRESULT LoadStatistics(ZrSerialization::ReadBlockStream& stream, ZrCOM::ComPtr<ICLYRQueryStatistics>& statistics);

}  // namespace ZrCOMShared
