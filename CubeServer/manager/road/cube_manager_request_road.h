// The request road's operations that the manager's class does not declare
// yet: the matching of a report instance against the look-up table (admin
// slot 27), the admin look-ups by cube instance id (slots 26, 28, 29), and
// the report-instance state copy the linking uses. Each takes the manager it
// works for; the admin interface calls them with its own manager.
//
//   HRESULT hr = RequestRoad::FindMatchingCubeInst(manager, instance, definitionId, kStatisticsViewReport);
#pragma once

#include "platform/com/guid.h"
#include "platform/com/types.h"

class CLYRCubeManager;
struct ICLYRReportInstance;
struct IUnknown;

namespace RequestRoad {

// Statistics codes the road hands to retrieval with the cube hit.
inline constexpr LONG kStatisticsCubeReport = 0xB0000;
inline constexpr LONG kStatisticsViewReport = 0x40000;
// A job's new pool entry was not added: another request entered the same
// report first, or the report instance named another entry already.
inline constexpr HRESULT kEntryNotAdded = MakeHResult(0x800645DAu);
// Retrieve options of GetCubeInstance2: the loaded instance, unchecked.
inline constexpr LONG kRetrieveUnchecked = 0x80000;

// Admin slot 27: links the report instance to the cube that answers it, or
// does nothing when there is none to link (0 in both cases); a cube report
// of status class 2 that finds nothing answers 0 too. Otherwise the code
// raised for "not published", or a memory, offline or executing code.
HRESULT FindMatchingCubeInst(CLYRCubeManager& manager, ICLYRReportInstance* instance, const GUID& definitionId,
                             LONG statisticsCode);

// Admin slot 26: the report instance of a pooled cube (E_POINTER for a null
// out, which is cleared first), counted as one more user of its data.
HRESULT GetCubeInstance(CLYRCubeManager& manager, const GUID& cubeId, const GUID& dataVersionId,
                        ICLYRReportInstance** instance);
// Admin slot 28: the same without the retrieval's checks; `unused` is not
// read. A failure is raised under the key "hr".
HRESULT GetCubeInstance2(CLYRCubeManager& manager, const GUID& cubeId, const GUID& dataVersionId, IUnknown* unused,
                         ICLYRReportInstance** instance);
// Admin slot 29: sets the instance's job cube instance id to the cube that
// answers its keys; 0 when one was found here, 1 when none was.
HRESULT LookupCubeInstID(CLYRCubeManager& manager, ICLYRReportInstance* instance);

}  // namespace RequestRoad

// The state copy from a cube's report instance into the instance a request
// is answered with. The copy mode is that of CLYRCubeManager::hCopyRIObjects.
namespace RI {

HRESULT UpdateState(CLYRCubeManager* manager, ICLYRReportInstance* source, ICLYRReportInstance* target, LONG mode);
// The dimension map only.
HRESULT UpdateState2(CLYRCubeManager* manager, ICLYRReportInstance* source, ICLYRReportInstance* target);

}  // namespace RI
