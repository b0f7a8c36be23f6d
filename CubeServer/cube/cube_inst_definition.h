// What the cube instance and its loader read from the host about a cube's
// definition and the server: the system version (40 or more allows
// multi-source cubes), a definition loaded by id, its version id, and the
// multi-source test. None of these logs or takes a module lock.
#pragma once

#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/types.h"

struct ICLYRObjectContext;
struct ICLYRObjectSource;
struct ICLYRReportDefinition;
struct ICLYRReportInstance;

namespace CubeDefinition {

// The first number of a version text ("40.2.1" gives 40); 0 when the text
// does not start with one.
LONG StringToVersion(std::u16string_view text);

// Whether the system version of the report instance's project (property 1 of
// the system-version property set) is 40 or more. A missing project, object
// information or property set gives E_NOINTERFACE; host failures are returned.
HRESULT IsSystemVersion40(ICLYRReportInstance* reportInstance, bool* atLeast40);

// The definition `definitionId` loaded through the object source (object
// type 3) as ICLYRReportDefinition; E_NOINTERFACE when it answers none.
HRESULT LoadDefinition(ICLYRObjectSource* objectSource, const GUID& definitionId, LONG flags,
                       ZrCOM::ComPtr<ICLYRReportDefinition>& definition);

// The version id (object information, operation 36) of a definition;
// E_NOINTERFACE without object information.
HRESULT GetVersionId(ICLYRReportDefinition* definition, GUID* versionId);

// Whether a definition is a multi-source cube. The shared library of this
// build knows no multi-source definitions, so the answer is false.
bool IsMultiSourceCube(ICLYRReportDefinition* definition);

// Sets the definition's cube-upgrade tuning property (115) to 1 (VT_I4).
HRESULT SetCubeUpgradeTuning(ICLYRReportDefinition* definition);

// The answer of a cube's definition check (CLYRCubeInst::CheckWithMD) when
// the definition's state says deleted. A code of the module's own, kept
// apart from E_FAIL, which a failing host call may answer too; it never
// leaves the module.
inline constexpr HRESULT kDefinitionGone = MakeHResult(0x8006FE01u);

// Whether a cube's definition check answered that the definition is gone:
// its state says deleted (kDefinitionGone) or the metadata does not know it.
// Only then does a failed check delete the cube; any other failure (the
// metadata unreachable, a host call that fails, E_FAIL included) leaves it
// and its files.
bool DefinitionIsGone(HRESULT checked);

// The object context of a report instance: its source object's (operation
// 4) operation 18. E_NOINTERFACE when either is missing.
HRESULT ObjectContextOf(ICLYRReportInstance* reportInstance, ZrCOM::ComPtr<ICLYRObjectContext>& context);

}  // namespace CubeDefinition
