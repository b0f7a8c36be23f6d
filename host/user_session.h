// A user session: the user's ids and names, locales, and the user's records of
// database connections (connection id -> login id).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "CubeServer/include/host/host_context.h"
#include "CubeServer/include/host/user_session.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"

namespace CubeHost {

struct UserSessionFields {
  GUID userId{};
  GUID secondId{};
  LONG nameFlags = 0;
  std::u16string displayName{};
  std::u16string ownerName{};
  LONG locale = 1033;
  // Locale by (project, kind); others get `locale`.
  std::map<std::pair<GUID, LONG>, LONG> projectLocales{};
  std::map<GUID, GUID> connectionLogins{};
  bool cubePrivilege = false;
};

class UserSession : public HostObject<ICLYRUserSession> {
 public:
  UserSession(std::shared_ptr<HostCallSwitch> calls, UserSessionFields fields);

  HRESULT GetUserId(GUID* id) override;
  HRESULT GetSecondId(GUID* id) override;
  HRESULT GetNameFlags(LONG* flags) override;
  HRESULT GetDisplayName(BSTR* name) override;
  HRESULT GetOwnerName(BSTR* name) override;
  HRESULT GetLocale(LONG* locale) override;
  HRESULT GetProjectLocale(REFGUID projectId, LONG kind, LONG* locale) override;
  HRESULT GetConnectionLogin(REFGUID connectionId, GUID* loginId) override;
  HRESULT HasCubePrivilege(bool* privileged) override;

  const UserSessionFields& Fields() const { return fields_; }

  static constexpr IID kIdentity = ZrCOM::MakeGuid("0D93B6E4-7A21-4C8F-B5E0-2F64C1A8D937");
  using IdentityInterface = ICLYRUserSession;

 protected:
  IUnknown* FindInterface(REFIID riid) override {
    // The session is also the host context of an administrator's call; that
    // interface has no operations of its own.
    if (riid == IID_OF<ICLYRHostContext>()) return static_cast<ICLYRUserSession*>(this);
    return riid == kIdentity ? static_cast<ICLYRUserSession*>(this) : nullptr;
  }

 private:
  // Shared ownership keeps the switch alive at least as long as this session.
  std::shared_ptr<HostCallSwitch> calls_;
  // Const, so the reference from Fields() shows the same values for the session's whole life.
  const UserSessionFields fields_;
};

}  // namespace CubeHost
