/*
 * Implements the error object and the per-thread slot that carries it from a failing call to its
 * caller. The failing operation fills an object through ICreateErrorInfo and passes its IErrorInfo
 * side to SetErrorInfo; the caller collects it on the same thread with GetErrorInfo. Texts pass
 * through CopyIn and CopyOut, so callers and the object do not share a BSTR.
 */
#include "platform/com/error_info.h"

#include <mutex>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"

namespace {

// The error object. Its fields are set by the failing operation and read by
// its caller, possibly on another thread, so they sit under a small mutex.
class ErrorInfo : public IErrorInfo, public ICreateErrorInfo, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<IErrorInfo, ICreateErrorInfo>;

  HRESULT GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(mutex_);
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return CopyOut(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return CopyOut(description_, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return CopyOut(helpFile_, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (helpContext == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(mutex_);
    *helpContext = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    std::lock_guard<std::mutex> guard(mutex_);
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPCOLESTR source) override { return CopyIn(source, source_); }
  HRESULT SetDescription(LPCOLESTR description) override { return CopyIn(description, description_); }
  HRESULT SetHelpFile(LPCOLESTR helpFile) override { return CopyIn(helpFile, helpFile_); }
  HRESULT SetHelpContext(DWORD helpContext) override {
    std::lock_guard<std::mutex> guard(mutex_);
    helpContext_ = helpContext;
    return S_OK;
  }

 private:
  // The lock lasts for the whole copy, since a setter on another thread could free the field's
  // text meanwhile.
  HRESULT CopyOut(const ZrCOM::Bstr& field, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(mutex_);
    return field.CopyTo(out);
  }
  HRESULT CopyIn(LPCOLESTR text, ZrCOM::Bstr& field) {
    BSTR copy = SysAllocString(text);
    // SysAllocString also gives null for null text, so only null from real text means out of
    // memory. Null text clears the field.
    if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> guard(mutex_);
    field = ZrCOM::Bstr::Attach(copy);
    return S_OK;
  }

  std::mutex mutex_;
  GUID guid_ = GUID_NULL;
  ZrCOM::Bstr source_;
  ZrCOM::Bstr description_;
  ZrCOM::Bstr helpFile_;
  DWORD helpContext_ = 0;
};

thread_local ZrCOM::ComPtr<IErrorInfo> threadErrorInfo;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  return ZrCOM::CreateUnlockedInstance<ErrorInfo>(IID_ICreateErrorInfo, reinterpret_cast<void**>(info));
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // The temporary adds the slot's own reference. The new object is in place before the old one is
  // released, so setting the object already held works.
  threadErrorInfo = ZrCOM::ComPtr<IErrorInfo>(info);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *info = threadErrorInfo.Detach();
  // Detach moves the slot's reference out without an AddRef: the caller must release it, and a
  // second call in a row gives S_FALSE.
  return *info == nullptr ? S_FALSE : S_OK;
}
