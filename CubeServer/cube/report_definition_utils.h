// What the cube code reads from the host's report instances and report
// definitions, or from a cube info: the definition ids behind a report, its
// display name, the locales its data depend on, the level-1 look-up key of a
// cube info, the locale-dependence and flag-0x100 tests, and the cube-upgrade
// tuning setting.
//
// None of these logs or raises an error: failures are returned (the boolean
// tests answer false), and the caller decides. No lock of the module is
// taken; the calls run against host objects the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/types.h"

struct ICLYRCubeInfo;
struct ICLYRObjectInfo;
struct ICLYRObjectSource;
struct ICLYRReportDefinition;
struct ICLYRReportInstance;

namespace ZrCOMShared {
class CacheUserStruct;
}

// The report instance gives no definition object.
inline constexpr HRESULT kReportDefinitionMissing = MakeHResult(0x8004120Cu);

// The "not set" value of the cube-upgrade tuning setting.
inline constexpr LONG kTuningSettingNotSet = -1;

// The definition id and version id behind a report instance. Both are null
// for a report that stands on two objects or whose definition has no object
// information (result 0). E_INVALIDARG without a report instance,
// kReportDefinitionMissing when it gives no definition object, else 0 or the
// host's negative code.
HRESULT GetDefinitionIds(ICLYRReportInstance* reportInstance, GUID* definitionId, GUID* definitionVersionId);

// The display name of the report in `locale`; for a two-object report the two
// objects' names joined by "+". `name` changes only when every call
// succeeded; a missing object or interface ends the walk with 0 and `name`
// unchanged.
// The name in `locale` of an object with names (operations 87, then 3).
// Empty with 0 when it has no names object.
HRESULT NameOf(ICLYRObjectInfo* object, LONG locale, std::optional<std::u16string>& name);

HRESULT GetCubeReportName(ICLYRReportInstance* reportInstance, std::u16string& name, LONG locale);

// Adds to `locales` the positive locale ids of the project's list (when the
// definition says so) or of the definition's own list; an empty list gives
// the project's default entry. E_NOINTERFACE when a project or list is
// missing; E_INVALIDARG without a definition.
HRESULT CollectDefinitionLocales(ICLYRReportInstance* reportInstance, ICLYRReportDefinition* definition,
                                 std::set<int32_t>& locales);

// The level-1 look-up key of a cube info: its locale ids are added to
// `localeIds`, and `user` becomes a record of its database-connection pairs.
// The cube info's failures are returned.
HRESULT GetL1KeyFromCubeInfo(ICLYRCubeInfo* cubeInfo, std::set<int32_t>& localeIds, ZrCOMShared::CacheUserStruct& user);

// In locale mode 2 a definition with a second object is not locale
// dependent; otherwise the definition says.
bool IsDefinitionLocaleDependent(ICLYRReportDefinition* definition, LONG localeMode);
bool IsDefinitionLocaleDependentById(ICLYRObjectSource* objectSource, const GUID& definitionId, LONG localeMode);

// Whether the definition's flag word holds 0x100; false when anything is
// missing or fails.
bool ReportInstanceDefinitionHasFlag100(ICLYRReportInstance* reportInstance);
bool DefinitionHasFlag100(ICLYRReportDefinition* definition);
bool DefinitionHasFlag100ById(ICLYRObjectSource* objectSource, const GUID& definitionId);

// Tuning property 115 of an object: its VT_I4 value, or kTuningSettingNotSet
// for any other type. 0 with a failure. Returns the property read's result
// (S_OK or S_FALSE), a failure of the host, E_NOINTERFACE without property
// sets or object information, E_POINTER without `value`.
HRESULT GetCubeUpgradeTuningSetting(ICLYRObjectInfo* objectInfo, LONG* value);

// The tuning setting of the definition (into `definitionValue`) and of the
// definition loaded by id through the object source (into `sourceValue`).
// With an object source `sourceValue` is required, and `definitionValue`
// too when a definition is given; without one, a definition and
// `definitionValue` are required; else E_POINTER. With an object source its
// result is returned, else the definition's.
HRESULT CheckCubeUpgradeTuningProperty(ICLYRObjectSource* objectSource, ICLYRReportDefinition* definition,
                                       const GUID& definitionId, LONG* sourceValue, LONG* definitionValue);
