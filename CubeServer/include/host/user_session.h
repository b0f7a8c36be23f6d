// The user session (user runtime) of a report instance or a request: who runs
// it, in which locale, with which second id.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace UserSessionValue {
inline constexpr LONG kNameFromDisplayName = 1;  // bit 0 of operation 7
inline constexpr LONG kLocaleKindRetrieval = 1;  // kinds of operation 31
inline constexpr LONG kLocaleKindListing = 3;
}  // namespace UserSessionValue

struct ICLYRUserSession : IUnknown {
  COM_INTERFACE_IID(ICLYRUserSession, "3E2BA23F-B82E-4536-ADAF-A38ABA27DC0E");
  static constexpr std::string_view kName = "ICLYRUserSession";

  virtual HRESULT GetUserId(GUID* id) = 0;                                      // 5
  virtual HRESULT GetSecondId(GUID* id) = 0;                                    // 6
  virtual HRESULT GetNameFlags(LONG* flags) = 0;                                // 7
  virtual HRESULT GetDisplayName(BSTR* name) = 0;                               // 8
  virtual HRESULT GetOwnerName(BSTR* name) = 0;                                 // 9
  virtual HRESULT GetLocale(LONG* locale) = 0;                                  // 13
  virtual HRESULT GetProjectLocale(REFGUID projectId, LONG kind, LONG* locale) = 0;  // 31
  // The user's login for a database connection, read by the connection
  // factory; S_FALSE with a zero id when the user has no record for it.
  virtual HRESULT GetConnectionLogin(REFGUID connectionId, GUID* loginId) = 0;  // unpositioned
  // Whether the user may act on every user's cubes (not only on its own
  // personal cubes).
  virtual HRESULT HasCubePrivilege(bool* privileged) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {5, "GetUserId"},
      {6, "GetSecondId"},
      {7, "GetNameFlags"},
      {8, "GetDisplayName"},
      {9, "GetOwnerName"},
      {13, "GetLocale"},
      {31, "GetProjectLocale"},
      {kUnpositionedBase + 0, "GetConnectionLogin", false},
      {kUnpositionedBase + 1, "HasCubePrivilege", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYRUserSession::kOperations));
