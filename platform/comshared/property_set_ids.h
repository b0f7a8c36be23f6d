// Ids of the property sets and properties that the module reads from the
// host's objects (ICLYRPropertySets::GetProperty).
#pragma once

#include "platform/com/guid.h"
#include "platform/com/types.h"

namespace ZrCOMShared {

// Tuning choices of a project or a definition.
inline constexpr GUID gID_TuningSelectPropertySet = ZrCOM::MakeGuid("71851A89-B02C-4D4C-9CB4-9B76E338180A");
// Property 115: whether cubes are upgraded (VT_I4; 1 = on).
inline constexpr LONG kCubeUpgradeTuningProperty = 115;

// The system version of a project.
inline constexpr GUID gID_SystemVersionPropertySet = ZrCOM::MakeGuid("7855954F-3F9B-41F8-9787-76C422614764");
// Property 1: the version text.
inline constexpr LONG kSystemVersionProperty = 1;

// A user's cube quota, on the items of the host's quota search.
inline constexpr GUID gID_QuotaProperties = ZrCOM::MakeGuid("2B8E4F61-9C07-4A3D-B5E2-6D1F0A7C9E43");
// Property 2: the quota in MB (VT_I4; -1 = unlimited).
inline constexpr LONG kCubeQuotaMBProperty = 2;
// The general properties of a report definition.
inline constexpr GUID gID_GeneralReportPropertySet = ZrCOM::MakeGuid("5D0B7E21-8C4A-4F39-B6E2-19A7C3D4E5F6");
// Property 6: the nodes that load the report's cubes (VT_BSTR; "all" or a list).
inline constexpr LONG kCubeNodeListProperty = 6;
// Property 7: how the node list applies (VT_I4; 0 none, 1 the list, -1 the project's choice).
inline constexpr LONG kCubeNodeLoadingProperty = 7;

}  // namespace ZrCOMShared
