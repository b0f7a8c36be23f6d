// What the tests of the single-cube admin slots (34-40) share: the table of
// the slots with what each runs and reports, the message keys raised, and a
// request context for the refresh.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CubeServer/component/module_globals.h"
#include "platform/com/error_info.h"
#include "tests/support/cube_admin_fixture.h"
#include "tests/support/message_key_recorder.h"

namespace CubeAdminTest {

using SlotCall = std::function<HRESULT(ICLYRCubeAdmin&, const GUID& id, LONG scope, const GUID& user, bool privileged)>;

struct Slot {
  const char* name;
  SlotCall call;
  // What the slot runs when it acts on one instance, as the spy records it.
  const char* acts;
  // The texts of a missing instance (null for the deletion).
  const char* notPooled;
  const char* noInstance;
};

inline IUnknown* AnyContext();

inline const std::vector<Slot>& Slots() {
  static const std::vector<Slot> slots = {
      {"34 DeleteCube2",
       [](ICLYRCubeAdmin& a, const GUID& id, LONG scope, const GUID& user, bool privileged) {
         return a.DeleteCube2(id, scope, false, user, privileged, kValue);
       },
       "DeleteCubeInst", nullptr, nullptr},
      {"35 ActivateCube2",
       [](ICLYRCubeAdmin& a, const GUID& id, LONG scope, const GUID& user, bool privileged) {
         return a.ActivateCube2(id, scope, user, privileged, kValue);
       },
       "ActivateCubeInst", "Activate cube failed - Cannot find cube info from pool: ", "Activate cube failed: "},
      {"36 DeactivateCube2",
       [](ICLYRCubeAdmin& a, const GUID& id, LONG scope, const GUID& user, bool privileged) {
         return a.DeactivateCube2(id, scope, user, privileged, kValue);
       },
       "DeactivateCubeInst", "Deactivate cube failed - Cannot find cube info from pool: ",
       "Deactivate cube failed: "},
      {"37 RefreshCube2",
       [](ICLYRCubeAdmin& a, const GUID& id, LONG scope, const GUID& user, bool privileged) {
         return a.RefreshCube2(id, scope, AnyContext(), user, privileged);
       },
       "hSubmitCubeRefreshJob", "Refresh cube failed - Cannot find cube info from pool: ", "Refresh cube failed: "},
      {"38 PersistCube2",
       [](ICLYRCubeAdmin& a, const GUID& id, LONG scope, const GUID& user, bool privileged) {
         return a.PersistCube2(id, scope, user, privileged);
       },
       nullptr, "Persist cube failed - Cannot find cube info from pool: ", "Persist cube failed: "},
      {"39 PageInCube2",
       [](ICLYRCubeAdmin& a, const GUID& id, LONG scope, const GUID& user, bool privileged) {
         return a.PageInCube2(id, scope, user, privileged, kValue);
       },
       "PageInCubeInst", "Pagein cube failed - Cannot find cube info from pool: ", "Pagein cube failed: "},
      {"40 PageOutCube2",
       [](ICLYRCubeAdmin& a, const GUID& id, LONG scope, const GUID& user, bool privileged) {
         return a.PageOutCube2(id, scope, user, privileged, kValue);
       },
       "PageOutCubeInst", "Page out cube failed - Cannot find cube info from pool: ", "Page out cube failed: "},
  };
  return slots;
}

// Any COM object serves as the request context that the refresh hands on.
inline ZrCOM::ComPtr<IUnknown>& Context() {
  static ZrCOM::ComPtr<IUnknown> context;
  return context;
}
inline IUnknown* AnyContext() { return Context().Get(); }

// Every message shows its arguments as "a|b|c".
class RaisedKeys : public TestSupport::MessageKeyRecorder {
 public:
  RaisedKeys() : MessageKeyRecorder(u"%1|%2|%3") {}
};

// The text of the calling thread's error information, taken.
inline std::u16string TakeErrorText() {
  ZrCOM::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return {};
  ZrCOM::Bstr description;
  info->GetDescription(description.Receive());
  return description.ToU16String();
}

class SingleCubeFixture : public Fixture {
 protected:
  SingleCubeFixture() {
    Context() = ZrCOM::ComPtr<IUnknown>(Host().Units()->Unknown());
    ModuleGlobalsHolder::Get()->ComError().SetCatalogue(keys_);
  }
  ~SingleCubeFixture() override { Context() = {}; }

  RaisedKeys& Keys() { return *keys_; }

  std::shared_ptr<RaisedKeys> keys_ = std::make_shared<RaisedKeys>();
};

}  // namespace CubeAdminTest
