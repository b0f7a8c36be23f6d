// The log-router library: its resource bundle (the message templates and
// texts the routers and the error reports look up) and the request context of
// the calling thread.
//
//   ZrLogRouter::GetResourceBundle().RegisterTemplate("KPL_CUBE_FILE", u"Cannot read %1.");
//
//   ZrLogRouter::ScopedLYRProcessContext serving(context);   // host, per request
//   IUnknown* current = ZrLogRouter::GetLYRProcessContext(); // +1 reference or null
#pragma once

#include <memory>

#include "platform/com/unknown.h"
#include "platform/log/router.h"
#include "platform/resource/resource_bundle.h"

namespace ZrLogRouter {

ZrResource::ResourceBundle& GetResourceBundle();
// The same bundle, for holders of a catalogue reference.
std::shared_ptr<ZrResource::ResourceBundle> GetSharedResourceBundle();

// The request context the calling thread serves, with one reference added for
// the caller, or null.
IUnknown* GetLYRProcessContext();

// Makes `context` the calling thread's request context for a scope (holding
// a reference), then restores the previous one.
class ScopedLYRProcessContext {
 public:
  explicit ScopedLYRProcessContext(IUnknown* context);
  ~ScopedLYRProcessContext();
  ScopedLYRProcessContext(const ScopedLYRProcessContext&) = delete;
  ScopedLYRProcessContext& operator=(const ScopedLYRProcessContext&) = delete;

 private:
  IUnknown* previous_;
};

// The log-router library's initialiser is the log library's: it sets up the
// sink and the resource bundle.
using Initializer = ZrLog::Initializer;

}  // namespace ZrLogRouter
