// Saving a report's cube definition to the metadata before it is published.
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/cube_publish.h"
#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/scope_guard.h"
#include "platform/com/com_ptr.h"

namespace CubePublish {
namespace {

using ZrCOM::ComPtr;
namespace Value = PublishHostValue;

// The item collection of an item-list definition; null for other kinds.
HRESULT ItemsOf(ICLYRReportDefinition* definition, ComPtr<ICLYRItemCollection>& items) {
  // Kinds other than the item list, and a holder object without the item interface, give S_OK with
  // `items` still null. SaveDefinition passes that null on to ReplaceItemValues, which takes it as
  // nothing to do, so such definitions are saved unchanged.
  LONG kind = 0;
  if (const HRESULT hr = definition->GetKind(&kind); FAILED(hr)) return hr;
  if (kind != DefinitionValue::kKindItemList) return S_OK;
  ComPtr<IUnknown> holderObject;
  if (const HRESULT hr = definition->GetItemHolder(holderObject.Receive()); FAILED(hr)) return hr;
  ComPtr<ICLYRItemHolder> holder;
  if (!holderObject || FAILED(holderObject.As(&holder)) || !holder) return S_OK;
  return holder->GetItems(items.Receive());
}

// Steps 2 to 8: the save itself, once the report instance knows of it.
HRESULT SaveDefinition(ICLYRReportInstance* reportInstance) {
  ComPtr<ICLYRReportDefinition> definition;
  // A null definition with a success code ends here with that code: nothing is saved and
  // AfterDefinitionSave is not called.
  if (const HRESULT hr = reportInstance->GetReportDefinition(definition.Receive()); FAILED(hr) || !definition) {
    return hr;
  }
  ComPtr<ICLYRObjectInfo> info;
  if (FAILED(definition.As(&info)) || !info) return E_NOINTERFACE;
  ComPtr<IUnknown> parentObject;
  ZrCOM::Bstr name;
  ZrCOM::Bstr secondText;
  if (const HRESULT hr = info->GetParent(parentObject.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = info->GetObjectName(name.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = info->GetSecondText(secondText.Receive()); FAILED(hr)) return hr;
  ComPtr<IUnknown> parent;
  // The result is dropped because the parent is optional: without one, or without this interface
  // on it, the saver gets null.
  if (parentObject)
    static_cast<void>(parentObject->QueryInterface(kDefinitionParentIid, reinterpret_cast<void**>(parent.Receive())));

  // Saver and items are both fetched before the first value changes, so a failure up to here
  // leaves the items as they were.
  ComPtr<ICLYRDefinitionSaver> saver;
  if (FAILED(ComPtr<ICLYRReportInstance>(reportInstance).As(&saver)) || !saver) return E_NOINTERFACE;
  ComPtr<ICLYRItemCollection> items;
  if (const HRESULT hr = ItemsOf(definition.Get(), items); FAILED(hr)) return hr;

  LONG saved = 0;
  // `saved` goes in as 0 and comes back with the old value, ready for the second call. With items
  // that all hold 5, this call writes 0 and leaves 5 in `saved`, and the call after the save
  // writes 5 again. If item 1 holds 0 already, neither call writes anything.
  if (const HRESULT hr = ReplaceItemValues(items.Get(), saved); FAILED(hr)) return hr;
  CubeInstLog::Trace("Start Persisting definition of cube %1", name.View());
  ComPtr<IUnknown> savedObject;
  if (const HRESULT hr = saver->SaveCubeDefinition(name.Get(), secondText.Get(), parent.Get(), 0, Value::kSaverFlags, 0,
                                                   0, 0, savedObject.Receive());
      FAILED(hr)) {
    CubeInstLog::Error("Persisting cube definition failed with error %1 for cube %2", hr, name.View());
    return hr;
  }
  if (const HRESULT hr = ReplaceItemValues(items.Get(), saved); FAILED(hr)) return hr;
  return reportInstance->AfterDefinitionSave(0, Value::kAfterDefinitionSave);
}

}  // namespace

HRESULT PersistCubeDefinition(ICLYRReportInstance* reportInstance) {
  if (reportInstance == nullptr) return E_INVALIDARG;
  ComPtr<ICLYRDefinitionHolder> holder;
  if (FAILED(ComPtr<ICLYRReportInstance>(reportInstance).As(&holder)) || !holder) return E_NOINTERFACE;
  LONG mode = 0;
  if (const HRESULT hr = holder->GetHolderMode(&mode); FAILED(hr)) return hr;
  if (mode != Value::kHolderModeSaveAround) return SaveDefinition(reportInstance);

  if (const HRESULT hr = reportInstance->SetDefinitionSaveMode(Value::kSaveModeBefore); FAILED(hr)) return hr;
  // Made only once the first mode change has succeeded, the guard then runs on each return from
  // SaveDefinition, failed saves included. Its own result is ignored, so the caller sees the code
  // of the save.
  auto after = MakeScopeGuard([reportInstance] { reportInstance->SetDefinitionSaveMode(Value::kSaveModeAfter); });
  return SaveDefinition(reportInstance);
}

HRESULT ReplaceItemValues(ICLYRItemCollection* items, LONG& value) {
  if (items == nullptr) return S_OK;
  LONG count = 0;
  if (const HRESULT hr = items->GetCount(&count); FAILED(hr)) return hr;
  if (count < 1) {
    value = 0;
    return S_OK;
  }
  LONG firstOld = 0;
  // The host's collection counts from 1, so the loop runs up to and including `count`.
  for (LONG index = 1; index <= count; ++index) {
    ComPtr<ICLYRItem> item;
    if (const HRESULT hr = items->GetItem(index, item.Receive()); FAILED(hr)) return hr;
    if (!item) return E_POINTER;
    if (index == 1) {
      if (const HRESULT hr = item->GetValue(&firstOld); FAILED(hr)) return hr;
      // Item 1 alone decides whether there is work to do, and it is tested before any item is
      // written.
      if (firstOld == value) return S_OK;
    }
    if (const HRESULT hr = item->SetValue(value); FAILED(hr)) return hr;
  }
  // Assigned only after the last item is set, so on a failure `value` still holds what the caller
  // passed in.
  value = firstOld;
  return S_OK;
}

}  // namespace CubePublish
