// Report objects between report instances, and the test of a report
// definition for personalised attributes.
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/report_state_objects.h"
#include "CubeServer/manager/cube_manager.h"

namespace {

namespace Value = ReportObjectValue;

// Gets the holder as a plain IUnknown and then asks it for the holder interface. A null object or
// a missing interface both become E_NOINTERFACE, so after S_OK the callers can use `holder`
// without testing it.
HRESULT ObjectHolderOf(ICLYRReportInstance* instance, ZrCOM::ComPtr<ICLYRReportObjectHolder>& holder) {
  ZrCOM::ComPtr<IUnknown> object;
  if (const HRESULT hr = instance->GetObjectHolder(object.Receive()); FAILED(hr)) return hr;
  if (!object || FAILED(object.As(&holder)) || !holder) return E_NOINTERFACE;
  return S_OK;
}

// The returned false has two meanings: another execution type, or a type that could not be read.
// The caller must look at `failure` before it relies on the answer.
bool IsIncrementalRefresh(ICLYRReportInstance* instance, HRESULT* failure) {
  LONG type = ReportInstanceValue::kExecutionDefault;
  *failure = instance->GetExecutionType(&type);
  return SUCCEEDED(*failure) && type == ReportInstanceValue::kExecutionIncrementalRefresh;
}

// Whether the copy in `mode` takes the object.
HRESULT TakesObject(IUnknown* object, LONG mode, bool targetIsRefresh, bool* takes) {
  *takes = false;
  ZrCOM::ComPtr<ICLYRReportObject> described;
  if (FAILED(ZrCOM::ComPtr<IUnknown>(object).As(&described)) || !described) return E_NOINTERFACE;
  LONG type = 0;
  if (const HRESULT hr = described->GetObjectType(&type); FAILED(hr)) return hr;
  // Outside kReportObjects the object type alone decides, and `targetIsRefresh` is not looked at.
  if (mode != CopyReportObjectsMode::kReportObjects) {
    *takes = type == Value::kTypeCubeObject;
    return S_OK;
  }
  // An incremental refresh takes a report-type object only if that object carries the
  // kept-by-refresh flag. Objects of other types fall through and are taken, as they are for a
  // target that is no refresh.
  if (targetIsRefresh && type == Value::kTypeReport) {
    LONG flags = 0;
    if (const HRESULT hr = described->GetObjectFlags(&flags); FAILED(hr)) return hr;
    *takes = (flags & Value::kFlagKeptByRefresh) != 0;
    return S_OK;
  }
  *takes = true;
  return S_OK;
}

}  // namespace

// Walks the source's objects and adds those that TakesObject accepts to the target. A mode below
// kReportObjects means no copy and succeeds before the pointers are tested, so null instances are
// accepted there. A failure midway ends the walk, and the objects added up to then stay in the
// target.
HRESULT CLYRCubeManager::hCopyRIObjects(ICLYRReportInstance* source, ICLYRReportInstance* target, LONG mode) {
  if (mode < CopyReportObjectsMode::kReportObjects) return S_OK;
  if (source == nullptr || target == nullptr) return E_POINTER;
  ZrCOM::ComPtr<ICLYRReportObjectHolder> from;
  if (const HRESULT hr = ObjectHolderOf(source, from); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRReportObjectCollection> objects;
  if (const HRESULT hr = from->GetObjects(objects.Receive()); FAILED(hr)) return hr;
  if (!objects) return E_UNEXPECTED;
  ZrCOM::ComPtr<ICLYRReportObjectEnumerator> enumerator;
  if (const HRESULT hr = objects->GetEnumerator(0, enumerator.Receive()); FAILED(hr)) return hr;
  if (!enumerator) return E_UNEXPECTED;

  ZrCOM::ComPtr<ICLYRReportObjectHolder> to;
  if (const HRESULT hr = ObjectHolderOf(target, to); FAILED(hr)) return hr;
  bool targetIsRefresh = false;
  // The execution type matters to TakesObject in this mode only, so the other modes skip the call
  // and cannot fail on it.
  if (mode == CopyReportObjectsMode::kReportObjects) {
    HRESULT failure = S_OK;
    targetIsRefresh = IsIncrementalRefresh(target, &failure);
    if (FAILED(failure)) return failure;
  }

  for (;;) {
    ZrCOM::ComPtr<IUnknown> object;
    const HRESULT next = enumerator->Next(object.Receive());
    if (FAILED(next)) return next;
    // S_FALSE or a null object ends the enumeration, and this is the loop's only successful way
    // out. An empty collection therefore gives S_OK with nothing added.
    if (next == S_FALSE || !object) return S_OK;
    bool takes = false;
    if (const HRESULT hr = TakesObject(object.Get(), mode, targetIsRefresh, &takes); FAILED(hr)) return hr;
    if (!takes) continue;
    if (const HRESULT hr = to->AddObject(object.Get()); FAILED(hr)) return hr;
  }
}

HRESULT CLYRCubeManager::CopyReportObjects(ICLYRReportInstance* source, ICLYRReportInstance* target, LONG mode) {
  return hCopyRIObjects(source, target, mode);
}

// Answers S_OK with `found` true at the first match, and S_FALSE with `found` false when no unit
// matches. Both pass SUCCEEDED, so a caller has to compare the code or read `found`.
HRESULT CLYRCubeManager::hHasPersonalizedAttributes(IUnknown* definition, bool* found) {
  if (found == nullptr) return E_POINTER;
  *found = false;
  if (definition == nullptr) return E_INVALIDARG;
  ZrCOM::ComPtr<ICLYRReportDefinition> report;
  if (FAILED(ZrCOM::ComPtr<IUnknown>(definition).As(&report)) || !report) return E_NOINTERFACE;
  LONG count = 0;
  if (const HRESULT hr = report->GetTemplateUnitCount(&count); FAILED(hr)) return hr;
  // Template units are numbered from 1: a count of 3 reads units 1, 2 and 3, and a count of 0 goes
  // straight to S_FALSE.
  for (LONG index = 1; index <= count; ++index) {
    LONG type = 0;
    if (const HRESULT hr = report->GetTemplateUnitType(index, &type); FAILED(hr)) return hr;
    if (type != ReportObjectValue::kTemplateUnitAttribute) continue;
    ZrCOM::ComPtr<IUnknown> unitObject;
    if (const HRESULT hr = report->GetTemplateUnit(index, unitObject.Receive()); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRTemplateUnit> unit;
    if (!unitObject || FAILED(unitObject.As(&unit)) || !unit) return E_NOINTERFACE;
    ZrCOM::ComPtr<IUnknown> attributeObject;
    if (const HRESULT hr = unit->GetAttribute(attributeObject.Receive()); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRObjectInfo> attribute;
    if (!attributeObject || FAILED(attributeObject.As(&attribute)) || !attribute) return E_NOINTERFACE;
    // The value 0 is the one that counts as a match. Starting from 1 keeps an attribute from
    // matching unless the call really wrote 0.
    LONG personalisation = 1;
    if (const HRESULT hr = attribute->GetPersonalisationFlag(&personalisation); FAILED(hr)) return hr;
    if (personalisation == 0) {
      *found = true;
      return S_OK;
    }
  }
  return S_FALSE;
}
