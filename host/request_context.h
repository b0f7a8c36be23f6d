// The request context the host gives each request it serves: a context
// around the request's read message and the caller's session, made the
// calling thread's context while the request runs, so that errors raised for
// the request are packed into its reply message and the module finds the
// caller's session.
//
//   ServedRequest request(instance->Session()->Unknown());
//   process.Process(nullptr, job);
//   request.PackedErrors(errors);
//
// The host reuses the module's own context class.
#pragma once

#include <vector>

#include "CubeServer/include/host/process_context.h"
#include "platform/com/com_ptr.h"
#include "platform/log/log_router.h"
#include "platform/messages/message_packer.h"

namespace CubeHost {

// A new context serving an empty request of `session` (which may be null).
HRESULT MakeRequestContext(IUnknown* session, ICLYRProcessContext** context);

class ServedRequest {
 public:
  explicit ServedRequest(IUnknown* session);
  ServedRequest(const ServedRequest&) = delete;
  ServedRequest& operator=(const ServedRequest&) = delete;

  ICLYRProcessContext* Context() const { return context_.Get(); }
  // The errors packed into the reply so far.
  HRESULT PackedErrors(std::vector<PackedError>& errors) const;

 private:
  ZrCOM::ComPtr<ICLYRProcessContext> context_;
  ZrLogRouter::ScopedLYRProcessContext serving_;
};

}  // namespace CubeHost
