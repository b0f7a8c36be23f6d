// The interfaces through which the host creates, initialises and drives the
// module's components (the cube server, role 47, and the cube network server,
// role 49). Operations are declared in slot order; the automation interfaces
// take slot 3 from the dispatch base.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

struct ICLYRHost;

// Roles the components report and that their initialisation checks.
namespace ComponentRole {
inline constexpr LONG kObjectSource = 13;
inline constexpr LONG kCubeServer = 47;
inline constexpr LONG kCubeNetServer = 49;
}  // namespace ComponentRole

struct ICLYRComponent : IUnknown {
  COM_INTERFACE_IID(ICLYRComponent, "24276073-2819-435C-83B3-85EA0D5D1874");

  virtual HRESULT GetRole(LONG* role) = 0;                                 // 3
  // `id` is not read.
  virtual HRESULT Init(ICLYRHost* host, LONG role, const GUID* id) = 0;    // 4
  virtual HRESULT Uninit() = 0;                                            // 5
};

struct ILYRComponent : IDispatch {
  COM_INTERFACE_IID(ILYRComponent, "02CB4B7C-8D7C-49AC-9F1B-EA9F4E2E78D0");

  virtual HRESULT get_Role(LONG* role) = 0;                                // 4
  // `host` is asked for ICLYRHost; `id` is a GUID text or null.
  virtual HRESULT Init(IUnknown* host, LONG role, BSTR id) = 0;            // 5
  virtual HRESULT Uninit() = 0;                                            // 6
};

struct ICLYRProcess : IUnknown {
  COM_INTERFACE_IID(ICLYRProcess, "684C0C73-3B01-4C05-BC06-BFBA0FA8A014");

  // `work` is the host's job (cube server) or a request context (network
  // server); `reserved` is not used.
  virtual HRESULT Process(IUnknown* reserved, IUnknown* work) = 0;         // 3
  // Four operations the components do not use: each answers S_OK.
  virtual HRESULT ProcessUnused4() = 0;                                    // 4
  virtual HRESULT ProcessUnused5() = 0;                                    // 5
  virtual HRESULT ProcessUnused6() = 0;                                    // 6
  virtual HRESULT ProcessUnused7() = 0;                                    // 7
};
