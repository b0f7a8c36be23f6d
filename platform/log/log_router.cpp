/*
 * Holds the process's shared resource bundle and a request context pointer per thread. The
 * thread's slot owns one reference to a non-null context; readers get a further one that they must
 * release. Scopes must nest on one thread.
 */
#include "platform/log/log_router.h"

namespace ZrLogRouter {

namespace {

thread_local IUnknown* t_context = nullptr;

}  // namespace

std::shared_ptr<ZrResource::ResourceBundle> GetSharedResourceBundle() {
  // Never destroyed: routers held by static objects look texts up during exit.
  static auto* bundle = new std::shared_ptr<ZrResource::ResourceBundle>(std::make_shared<ZrResource::ResourceBundle>());
  return *bundle;
}

ZrResource::ResourceBundle& GetResourceBundle() { return *GetSharedResourceBundle(); }

IUnknown* GetLYRProcessContext() {
  if (t_context != nullptr) t_context->AddRef();
  return t_context;
}

ScopedLYRProcessContext::ScopedLYRProcessContext(IUnknown* context) : previous_(t_context) {
  if (context != nullptr) context->AddRef();
  t_context = context;
}

ScopedLYRProcessContext::~ScopedLYRProcessContext() {
  IUnknown* leaving = t_context;
  // Restored before Release, so code run by a final release already sees the previous context.
  t_context = previous_;
  if (leaving != nullptr) leaving->Release();
}

}  // namespace ZrLogRouter
