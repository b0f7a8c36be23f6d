// Fuzzes the two readers of a cube-info record: the cube-info file record
// (native stream) and the COM load (through the read adapter).
//
// The first byte picks the reader: bit 0 the COM load (else the file
// record), bit 1 version 1 for the COM load or a header-only file read, bit 2
// the rest taken as a whole stream as it would come from a file (the
// checksum then stops almost everything at the door). Otherwise the rest is
// a program of writes (stream_program.h) that builds a well-formed stream.
//
// Whatever a reader accepts must be written again and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CubeServer/cube/cube_info.h"
#include "fuzz/com_stream_adapters.h"
#include "fuzz/query_statistics_stub.h"
#include "fuzz/stream_program.h"
#include "platform/base/message.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/stream_factory.h"

namespace {

using ZrCOMShared::CLYRCubeInfo;
using ZrSerialization::ReadBlockStream;
using ZrSerialization::WriteBlockStream;

HRESULT LoadInfo(CLYRCubeInfo& info, ReadBlockStream& stream, LONG version) {
  return LoadThroughAdapter(stream, [&](ICLYRReadBlockStream* s) { return info.Load(s, version); });
}

HRESULT SaveInfo(CLYRCubeInfo& info, WriteBlockStream& stream, LONG version) {
  return SaveThroughAdapter(stream, [&](ICLYRWriteBlockStream* s) { return info.Save(s, version); });
}

ZrCOM::ComPtr<CComObject<CLYRCubeInfo>> NewInfo() {
  CComObject<CLYRCubeInfo>* created = nullptr;
  if (FAILED(CLYRCubeInfo::Create(&created))) std::abort();
  return ZrCOM::ComPtr<CComObject<CLYRCubeInfo>>::Attach(created);
}

// What was accepted is written in the same form and read back into a fresh
// record; both must work, and the second read must see the same fields.
void CheckRewrite(CLYRCubeInfo& accepted, bool comForm, LONG version) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  const HRESULT written = comForm ? SaveInfo(accepted, *stream, version)
                                  : accepted.WriteCubeInfoRecord(*stream);
  if (FAILED(written)) std::abort();
  auto read = ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
  auto again = NewInfo();
  const HRESULT reread = comForm ? LoadInfo(*again.Get(), *read, version)
                                 : again->ReadCubeInfoRecord(*read, false);
  if (FAILED(reread)) std::abort();
  const ZrCOMShared::CubeInfoRecord a = accepted.GetRecord();
  const ZrCOMShared::CubeInfoRecord b = again->GetRecord();
  if (a.cubeInstanceId != b.cubeInstanceId || a.name != b.name || a.localeIds != b.localeIds || !(a.user == b.user) ||
      a.count1 != b.count1 || a.count2 != b.count2) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ZrCOMShared::QueryStatisticsFactory installed = ZrCOMShared::SetQueryStatisticsFactory(MakeFuzzQueryStatistics);
  static_cast<void>(installed);
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool comForm = (mode & 1) != 0;
  const bool second = (mode & 2) != 0;
  const LONG version = second ? 1 : 2;
  try {
    std::unique_ptr<ReadBlockStream> stream;
    if ((mode & 4) != 0) {
      ZrDataType::Binary bytes;
      bytes.Append(data + 1, size - 1);
      stream = ZrSerialization::ConvertBinary2ReadBlockStream(std::move(bytes));
    } else {
      stream = StreamProgram(data + 1, size - 1).Run();
    }
    auto info = NewInfo();
    const HRESULT hr = comForm ? LoadInfo(*info.Get(), *stream, version)
                               : info->ReadCubeInfoRecord(*stream, second);
    if (SUCCEEDED(hr) && !(second && !comForm)) CheckRewrite(*info.Get(), comForm, version);
  } catch (const ZrBase::Message&) {
    // Refused input is the expected outcome for most of it.
  }
  return 0;
}
