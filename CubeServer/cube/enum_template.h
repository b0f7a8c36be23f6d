// CLYREnumTemplate<Collection, Item>: the IEnumVARIANT of an automation
// collection. It holds the collection and a 1-based position and reads the
// collection's current contents at every step through the collection's own
// Count and Item (no snapshot), handing each item out as VT_DISPATCH.
//
// It has no lock: one enumerator is meant for one caller. Created as
// CComObject, so every enumerator keeps the module loaded while it lives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/enum_variant.h"
#include "platform/com/object_base.h"
#include "platform/com/variant.h"

template <class Collection, class Item>
class CLYREnumTemplate : public IEnumVARIANT, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<IEnumVARIANT>;

  // A new enumerator over `collection` at `position`, with one reference.
  static HRESULT Create(Collection* collection, LONG position, IEnumVARIANT** created) {
    if (created == nullptr) return E_POINTER;
    *created = nullptr;
    CComObject<CLYREnumTemplate>* object = nullptr;
    const HRESULT hr = CComObject<CLYREnumTemplate>::CreateInstance(&object);
    if (FAILED(hr)) return E_OUTOFMEMORY;
    object->collection_ = ZrCOM::ComPtr<Collection>(collection);
    object->position_ = position;
    object->AddRef();
    *created = object;
    return S_OK;
  }

  HRESULT Next(ULONG count, VARIANT* elements, ULONG* fetched) override {
    if (elements == nullptr || (count != 1 && fetched == nullptr)) return E_POINTER;
    if (!collection_) return E_UNEXPECTED;
    LONG size = 0;
    HRESULT hr = collection_->Count(&size);
    if (FAILED(hr)) return hr;
    ULONG filled = 0;
    while (filled < count && position_ <= size) {
      ZrCOM::ComPtr<Item> item;
      hr = collection_->Item(position_, item.Receive());
      if (FAILED(hr)) {
        // The collection shrank meanwhile: the caller gets nothing it must free.
        for (ULONG i = 0; i < filled; ++i) VariantClear(&elements[i]);
        if (fetched != nullptr) *fetched = 0;
        return hr;
      }
      IDispatch* dispatch = nullptr;
      if (!item || FAILED(item->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) break;
      VariantInit(&elements[filled]);
      elements[filled].vt = VT_DISPATCH;
      elements[filled].pdispVal = dispatch;
      ++filled;
      ++position_;
    }
    if (fetched != nullptr) *fetched = filled;
    return filled < count ? S_FALSE : S_OK;
  }

  HRESULT Skip(ULONG count) override {
    if (!collection_) return E_UNEXPECTED;
    // Kept within int32: a huge skip parks the position past any collection.
    const int64_t moved = int64_t{position_} + int64_t{count};
    position_ = static_cast<LONG>(std::min<int64_t>(moved, std::numeric_limits<LONG>::max()));
    LONG size = 0;
    const HRESULT hr = collection_->Count(&size);
    if (FAILED(hr)) return hr;
    return position_ > size ? S_FALSE : S_OK;
  }

  HRESULT Reset() override {
    position_ = 1;
    return S_OK;
  }

  HRESULT Clone(IEnumVARIANT** clone) override {
    if (clone == nullptr) return E_POINTER;
    *clone = nullptr;
    if (!collection_) return E_UNEXPECTED;
    return Create(collection_.Get(), position_, clone);
  }

 protected:
  CLYREnumTemplate() = default;
  ~CLYREnumTemplate() = default;

 private:
  ZrCOM::ComPtr<Collection> collection_;
  LONG position_ = 1;
};
