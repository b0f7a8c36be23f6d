/*
 * Keeps cube infos in a vector in the order callers see and, beside it, a set of the same objects'
 * COM identities; the two change together. The automation forms of Add, Item and Remove only
 * translate their arguments and then call the native overloads, so range checks and locking sit in
 * one place. Add and Load both end in AddHeld, which decides on range, duplicates and placement.
 * Save writes count, version and items in the order in which Load reads them back.
 */
#include "CubeServer/cube/cube_info_collection.h"

#include <new>

#include "CubeServer/cube/cube_info.h"
#include "CubeServer/cube/enum_template.h"
#include "platform/com/variant.h"
#include "platform/comshared/simplify_variant.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/synch/lock_category.h"

namespace ZrCOMShared {

namespace {

using CubeInfosEnumerator = CLYREnumTemplate<ICLYRCubeInfos, ICLYRCubeInfo>;

// The object's identity (its IUnknown) without a reference; null when the
// object does not answer IUnknown.
IUnknown* IdentityOf(IUnknown* object) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || identity == nullptr) {
    return nullptr;
  }
  // The reference goes back at once. COM gives an object one IUnknown address for its lifetime, so
  // the address serves as a key as long as someone else keeps the object alive.
  identity->Release();
  return identity;
}

// The 1-based position of an automation caller's VARIANT.
HRESULT PositionOf(VARIANT* position, LONG& value) {
  ZrCOM::Variant simple;
  const HRESULT hr = SimplifyVariant(position, simple.Receive(), true);
  if (FAILED(hr)) return hr;
  if (simple.Type() != VT_I4) return E_INVALIDARG;
  value = simple.Get().lVal;
  return S_OK;
}

}  // namespace

CLYRCubeInfos::CLYRCubeInfos() : CComObjectRootEx(ZrSynch::LockCategory::kCubeInfoCollection) {}

CLYRCubeInfos::~CLYRCubeInfos() { ClearHeld(); }

HRESULT CLYRCubeInfos::Create(CComObject<CLYRCubeInfos>** created) {
  if (created == nullptr) return E_POINTER;
  const HRESULT hr = CComObject<CLYRCubeInfos>::CreateInstance(created);
  if (FAILED(hr)) return E_OUTOFMEMORY;
  (*created)->AddRef();
  return S_OK;
}

void CLYRCubeInfos::ClearHeld() {
  // The uncounted identities go first, since releasing the items may destroy the objects they
  // point to.
  identities_.clear();
  items_.clear();
}

// Position 0 or size + 1 appends, and 1 to size inserts before the item there. With three items
// held, 2 inserts at index 1 and the old second item becomes the third, 4 appends, and 5 gives
// E_INVALIDARG. An object already held gives S_FALSE and keeps its place, even when another
// position is asked for.
HRESULT CLYRCubeInfos::AddHeld(ICLYRCubeInfo* item, IUnknown* identity, LONG position) {
  ZrCOM::ObjectLockGuard guard(*this);
  const auto size = static_cast<LONG>(items_.size());
  if (position < 0 || position > size + 1) return E_INVALIDARG;
  if (identities_.count(identity) != 0) return S_FALSE;
  try {
    identities_.insert(identity);
    try {
      Held held{ZrCOM::ComPtr<ICLYRCubeInfo>(item), identity};
      if (position == 0 || position == size + 1) {
        items_.push_back(std::move(held));
      } else {
        items_.insert(items_.begin() + (position - 1), std::move(held));
      }
    } catch (...) {
      // Undoes the insertion above when the vector cannot take the item; otherwise the set would
      // name an object that is not held, and a later Add of it would return S_FALSE.
      identities_.erase(identity);
      throw;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CLYRCubeInfos::Add(ICLYRCubeInfo* item, LONG position) {
  if (item == nullptr) return E_POINTER;
  IUnknown* identity = IdentityOf(item);
  if (identity == nullptr) return E_POINTER;
  return AddHeld(item, identity, position);
}

HRESULT CLYRCubeInfos::Add(IDispatch* item, LONG position) {
  if (item == nullptr) return E_POINTER;
  ZrCOM::ComPtr<ICLYRCubeInfo> native;
  if (FAILED(item->QueryInterface(IID_OF<ICLYRCubeInfo>(), reinterpret_cast<void**>(native.Receive()))) ||
      !native) {
    return E_POINTER;
  }
  return Add(native.Get(), position);
}

HRESULT CLYRCubeInfos::Clear() {
  ZrCOM::ObjectLockGuard guard(*this);
  ClearHeld();
  return S_OK;
}

HRESULT CLYRCubeInfos::Count(LONG* count) {
  if (count == nullptr) return E_POINTER;
  ZrCOM::ObjectLockGuard guard(*this);
  *count = static_cast<LONG>(items_.size());
  return S_OK;
}

HRESULT CLYRCubeInfos::Item(LONG position, ICLYRCubeInfo** item) {
  if (item == nullptr) return E_POINTER;
  *item = nullptr;
  ZrCOM::ObjectLockGuard guard(*this);
  if (position < 1 || position > static_cast<LONG>(items_.size())) return CUBEINFOS_E_BADPOSITION;
  return items_[static_cast<size_t>(position - 1)].item.CopyTo(item);
}

HRESULT CLYRCubeInfos::Remove(LONG position) {
  ZrCOM::ObjectLockGuard guard(*this);
  if (position < 1 || position > static_cast<LONG>(items_.size())) return CUBEINFOS_E_BADPOSITION;
  const auto at = items_.begin() + (position - 1);
  // Has to come before the item is erased, which invalidates the iterator and may destroy the
  // object.
  identities_.erase(at->identity);
  items_.erase(at);
  return S_OK;
}

HRESULT CLYRCubeInfos::Item(VARIANT* position, IDispatch** item) {
  if (position == nullptr || item == nullptr) return E_POINTER;
  *item = nullptr;
  LONG value = 0;
  HRESULT hr = PositionOf(position, value);
  if (FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRCubeInfo> native;
  hr = Item(value, native.Receive());
  if (FAILED(hr)) return hr;
  return native->QueryInterface(IID_OF<ILYRCubeInfo>(), reinterpret_cast<void**>(item));
}

HRESULT CLYRCubeInfos::Remove(VARIANT* position) {
  if (position == nullptr) return E_POINTER;
  LONG value = 0;
  const HRESULT hr = PositionOf(position, value);
  if (FAILED(hr)) return hr;
  return Remove(value);
}

HRESULT CLYRCubeInfos::_NewEnum(IUnknown** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  IEnumVARIANT* created = nullptr;
  const HRESULT hr = CubeInfosEnumerator::Create(static_cast<ICLYRCubeInfos*>(this), 1, &created);
  if (FAILED(hr)) return E_OUTOFMEMORY;
  *enumerator = created;
  return S_OK;
}

HRESULT CLYRCubeInfos::Save(ICLYRWriteBlockStream* stream, LONG version) {
  if (stream == nullptr) return E_POINTER;
  // One lock spans count and items, so the written count matches the number of records that
  // follow.
  ZrCOM::ObjectLockGuard guard(*this);
  HRESULT hr = stream->WriteInt(static_cast<LONG>(items_.size()));
  if (SUCCEEDED(hr)) hr = stream->WriteInt(version);
  for (size_t i = 0; SUCCEEDED(hr) && i < items_.size(); ++i) hr = items_[i].item->Save(stream, version);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CLYRCubeInfos::Load(ICLYRReadBlockStream* stream, LONG version) {
  if (stream == nullptr) return E_POINTER;
  ZrCOM::ObjectLockGuard guard(*this);
  // The old items are dropped before the first read, so a failed load does not bring them back.
  ClearHeld();
  LONG count = 0;
  HRESULT hr = stream->ReadInt(&count);
  if (FAILED(hr)) return hr;
  // A negative count ends the load with S_FALSE and an empty collection.
  if (count < 0) return S_FALSE;
  LONG stored = 0;
  hr = stream->ReadInt(&stored);
  if (FAILED(hr)) return hr;
  if (stored != version) return E_INVALIDARG;
  // The count is not trusted for any allocation: each item is read from the
  // stream itself, so a count beyond the stream's end fails at its end.
  for (LONG i = 0; i < count; ++i) {
    CComObject<CLYRCubeInfo>* created = nullptr;
    if (FAILED(CLYRCubeInfo::Create(&created))) return E_OUTOFMEMORY;
    // Attach takes over the reference that Create returned without adding another; AddHeld takes
    // the collection's own, and this one ends with the loop pass.
    ZrCOM::ComPtr<ICLYRCubeInfo> info = ZrCOM::ComPtr<ICLYRCubeInfo>::Attach(created);
    hr = info->Load(stream, stored);
    if (FAILED(hr)) return hr;
    // Position 0 appends, so the items keep their stream order.
    hr = AddHeld(info.Get(), IdentityOf(info.Get()), 0);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace ZrCOMShared
