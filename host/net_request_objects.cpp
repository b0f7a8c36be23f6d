/*
 * Makes the network server's request objects and answers for the inner objects of a cube. Loading
 * and creating take the same path: the call switch may fail the call, a logging host records it,
 * and one helper makes a fresh object. That object shares the source's call switch. The mutex
 * guards only the two records, not the making of objects.
 */
#include "host/net_request_objects.h"

#include "host/host_answers.h"

namespace CubeHost {

NetRequestObject::NetRequestObject(std::shared_ptr<HostCallSwitch> calls, LONG flags) : flags_(flags) {
  // The empty state link leaves GetObjectSource and GetLoadingSource with a null source to answer
  // from.
  InitObjectInfo(std::move(calls), {}, {}, Parts::kMadeWhenAsked);
}

HRESULT NetRequestObject::GetInnerObject(IUnknown** inner) {
  if (inner == nullptr) return E_POINTER;
  *inner = nullptr;
  // Success comes with a null pointer here, so a caller must test the pointer and not only the
  // result.
  return S_OK;
}

HRESULT NetRequestObject::GetFlags(LONG* flags) { return AnswerValue<ICLYRCubeDataObject, 32>(*calls_, flags, flags_); }

NetObjectSource::NetObjectSource(std::shared_ptr<HostCallSwitch> calls) : calls_(std::move(calls)) {}

// Nothing is looked up by `id`: each load makes a new object whose own flags are 0, whatever
// `flags` says.
HRESULT NetObjectSource::LoadObject(BSTR id, LONG type, LONG flags, LONG, LONG, LONG, IUnknown** object) {
  HostCallOutcome call = calls_->Enter<ICLYRNetObjectSource, 14>(HostArgs(type, flags));
  if (call.Fails()) return call.code;
  if (object == nullptr) return E_POINTER;
  if (calls_->Logging()) {
    std::lock_guard lock(mutex_);
    loads_.push_back({std::u16string(ZrCOM::BstrView(id)), type, flags});
  }
  return call.Answer(NewObject(object));
}

HRESULT NetObjectSource::CreateObject(LONG type, LONG flags, LONG, IUnknown** object) {
  HostCallOutcome call = calls_->Enter<ICLYRNetObjectSource, 17>(HostArgs(type, flags));
  if (call.Fails()) return call.code;
  if (object == nullptr) return E_POINTER;
  if (calls_->Logging()) {
    std::lock_guard lock(mutex_);
    creations_.push_back({std::u16string(), type, flags});
  }
  return call.Answer(NewObject(object));
}

std::vector<NetObjectSource::Call> NetObjectSource::Loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

std::vector<NetObjectSource::Call> NetObjectSource::Creations() const {
  std::lock_guard lock(mutex_);
  return creations_;
}

// `made` gives up its reference on return, so the caller gets one of its own through AddRef.
HRESULT NetObjectSource::NewObject(IUnknown** object) {
  const auto made = MakeHostObject<NetRequestObject>(calls_);
  *object = made->Unknown();
  (*object)->AddRef();
  return S_OK;
}

CubeInnerObject::CubeInnerObject(std::shared_ptr<HostCallSwitch> calls, LONG flags, LONG count, IUnknown* referred)
    : flags_(flags), count_(count), referred_(referred) {
  InitObjectInfo(std::move(calls), {}, {}, Parts::kMadeWhenAsked);
}

HRESULT CubeInnerObject::GetReferredObject(IUnknown** object) {
  return AnswerObject<ICLYRCubeInnerObject, 18, IUnknown>(*calls_, object, referred_.Get());
}

HRESULT CubeInnerObject::GetFlagWord(LONG* flags) {
  return AnswerValue<ICLYRCubeInnerObject, 24>(*calls_, flags, flags_);
}

HRESULT CubeInnerObject::GetCount(LONG* count) { return AnswerValue<ICLYRCubeInnerObject, 27>(*calls_, count, count_); }

// Answers straight from the held pointer, without a host call, as the holder has no call switch.
HRESULT CubeObjectHolder::GetInnerObject(IUnknown** inner) {
  if (inner == nullptr) return E_POINTER;
  return inner_.CopyTo(inner);
}

}  // namespace CubeHost
