/*
 * Answers questions about a cube's definition and its server by calling host COM interfaces, and
 * reports every outcome as an HRESULT or a plain value without keeping state between calls.
 * Property access goes from an object to its ICLYRObjectInfo, from there to its ICLYRPropertySets,
 * and then to one property named by set id and property id. Where the host hands out an interface,
 * the code tests for a failed call and for an empty pointer, so a success without an object
 * becomes E_NOINTERFACE.
 */
#include "CubeServer/cube/cube_inst_definition.h"

#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_object.h"
#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/include/host/property_sets.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "platform/com/variant.h"
#include "platform/comshared/property_set_ids.h"

namespace CubeDefinition {

namespace {

// The property sets of an object's information; E_NOINTERFACE when missing.
template <class Object>
HRESULT PropertySetsOf(Object* object, ZrCOM::ComPtr<ICLYRPropertySets>& sets) {
  ZrCOM::ComPtr<ICLYRObjectInfo> info;
  if (FAILED(ZrCOM::ComPtr<Object>(object).As(&info)) || !info) return E_NOINTERFACE;
  if (const HRESULT hr = info->GetPropertySets(sets.Receive()); FAILED(hr)) return hr;
  return sets ? S_OK : E_NOINTERFACE;
}

}  // namespace

LONG StringToVersion(std::u16string_view text) {
  LONG value = 0;
  size_t at = 0;
  while (at < text.size() && text[at] == u' ') ++at;
  // Only spaces are skipped beforehand and no sign is accepted, so "-5" gives 0.
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    // Tested before the multiplication, so value is at most 100000 there and the result at most
    // 1000009, well inside LONG. "12345678" stops at 123456.
    if (value > 100000) break;  // far beyond any version; stop before overflow
    value = value * 10 + static_cast<LONG>(text[at] - u'0');
  }
  return value;
}

HRESULT IsSystemVersion40(ICLYRReportInstance* reportInstance, bool* atLeast40) {
  if (reportInstance == nullptr || atLeast40 == nullptr) return E_POINTER;
  *atLeast40 = false;
  ZrCOM::ComPtr<ICLYRProjectObject> project;
  if (const HRESULT hr = reportInstance->GetProjectObject(project.Receive()); FAILED(hr)) return hr;
  if (!project) return E_NOINTERFACE;
  ZrCOM::ComPtr<ICLYRPropertySets> sets;
  if (const HRESULT hr = PropertySetsOf(project.Get(), sets); FAILED(hr)) return hr;
  ZrCOM::Variant value;
  if (const HRESULT hr = sets->GetProperty(ZrCOMShared::gID_SystemVersionPropertySet,
                                           ZrCOMShared::kSystemVersionProperty, value.Receive());
      FAILED(hr)) {
    return hr;
  }
  // A property of another type is no error: the answer stays false with S_OK. "39.9" reads as 39
  // and gives false, "40.2.1" reads as 40 and gives true.
  if (value.Type() == VT_BSTR) *atLeast40 = StringToVersion(ZrCOM::BstrView(value.Get().bstrVal)) >= 40;
  return S_OK;
}

HRESULT LoadDefinition(ICLYRObjectSource* objectSource, const GUID& definitionId, LONG flags,
                       ZrCOM::ComPtr<ICLYRReportDefinition>& definition) {
  // Cleared ahead of the pointer test, so no failure leaves the caller holding an earlier
  // definition.
  definition.Reset();
  if (objectSource == nullptr) return E_POINTER;
  ZrCOM::ComPtr<IUnknown> object;
  if (const HRESULT hr = objectSource->LoadObject(definitionId, ObjectType::kReportDefinition, flags, nullptr, 0, 0,
                                                  object.Receive());
      FAILED(hr)) {
    return hr;
  }
  if (!object || FAILED(object.As(&definition)) || !definition) return E_NOINTERFACE;
  return S_OK;
}

HRESULT GetVersionId(ICLYRReportDefinition* definition, GUID* versionId) {
  if (definition == nullptr || versionId == nullptr) return E_POINTER;
  *versionId = GUID_NULL;
  ZrCOM::ComPtr<ICLYRObjectInfo> info;
  if (const HRESULT hr = definition->GetObjectInfo(info.Receive()); FAILED(hr)) return hr;
  if (!info) return E_NOINTERFACE;
  return info->GetVersionId(versionId);
}

bool IsMultiSourceCube(ICLYRReportDefinition*) { return false; }

HRESULT SetCubeUpgradeTuning(ICLYRReportDefinition* definition) {
  if (definition == nullptr) return E_POINTER;
  ZrCOM::ComPtr<ICLYRObjectInfo> info;
  if (const HRESULT hr = definition->GetObjectInfo(info.Receive()); FAILED(hr)) return hr;
  if (!info) return E_NOINTERFACE;
  ZrCOM::ComPtr<ICLYRPropertySets> sets;
  if (const HRESULT hr = info->GetPropertySets(sets.Receive()); FAILED(hr)) return hr;
  if (!sets) return E_NOINTERFACE;
  const ZrCOM::Variant one(int32_t{1});
  return sets->SetProperty(ZrCOMShared::gID_TuningSelectPropertySet, ZrCOMShared::kCubeUpgradeTuningProperty,
                           &one.Get());
}

// kDefinitionGone comes from the state test in CheckWithMD; kObjectSourceNotFound is the code of
// its LoadObject call, which it passes on unchanged.
bool DefinitionIsGone(HRESULT checked) { return checked == kDefinitionGone || checked == kObjectSourceNotFound; }

// Expects a non-null report instance. Host codes other than S_OK are returned as they are, success
// codes such as S_FALSE included, so a caller must compare with S_OK before using context;
// SUCCEEDED is not enough.
HRESULT ObjectContextOf(ICLYRReportInstance* reportInstance, ZrCOM::ComPtr<ICLYRObjectContext>& context) {
  ZrCOM::ComPtr<IUnknown> source;
  if (const HRESULT hr = reportInstance->GetSourceObject(source.Receive()); hr != S_OK) return hr;
  ZrCOM::ComPtr<ICLYRSourceObject> sourceObject;
  if (!source || FAILED(source.As(&sourceObject)) || !sourceObject) return E_NOINTERFACE;
  if (const HRESULT hr = sourceObject->GetObjectContext(context.Receive()); hr != S_OK) return hr;
  return context ? S_OK : E_NOINTERFACE;
}


}  // namespace CubeDefinition
