// Who may act on a cube through the single-cube admin slots: a privileged
// caller on any cube, another caller only on a personal cube it owns, and on
// a whole cube (every instance, every node) nobody but a privileged caller.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "host/request_context.h"
#include "host/user_session.h"
#include "tests/support/cube_admin_single_cube.h"

namespace CubeAdminTest {
namespace {

// Whether the slot acted: it ran its operation (or, for the persist, wrote
// the cube's files), and it gave no refusal.
bool Acted(const std::vector<std::string>& calls, const Slot& slot, LONG scope) {
  if (scope != CubeAdminScope::kInstance) return calls.size() == 1 && calls[0].rfind("CubeOp ", 0) == 0;
  if (slot.acts == nullptr) return calls.empty();
  return calls.size() == 1 && calls[0].rfind(slot.acts, 0) == 0;
}

using CubeAdminPrivilegeTest = SingleCubeFixture;

// The cube source takes a cube for a request with the request's rights:
// another user's personal cube only with the privilege.
TEST_F(CubeAdminPrivilegeTest, ACubeSourceRequestTakesAnotherUsersPersonalCubeOnlyWithThePrivilege) {
  const auto take = [&](const GUID& cubeId) {
    ZrCOM::ComPtr<ICLYRReportInstance> instance;
    return spy_->GetCubeInstanceForSource(cubeId, GUID_NULL, instance.Receive(), 0);
  };
  struct Caller {
    const char* name;
    GUID user;
    bool privileged;
    bool personal;
    bool refused;
  };
  const Caller callers[] = {
      {"another user", kOtherUser, false, true, true},
      {"another user, privileged", kOtherUser, true, true, false},
      {"the owner", kUser, false, true, false},
      {"another user, a cube that is not personal", kOtherUser, false, false, false},
  };
  uint32_t n = 0;
  for (const Caller& caller : callers) {
    const PooledCube pooled = AddNamedCube(++n, CubeState{}, kUser, caller.personal);
    const HRESULT outside = take(pooled.id);
    ASSERT_NE(outside, AUTHEN_E_USER_NO_PRIV) << caller.name;
    CubeHost::UserSessionFields fields;
    fields.userId = caller.user;
    fields.cubePrivilege = caller.privileged;
    auto session = CubeHost::MakeHostObject<CubeHost::UserSession>(Host().SharedCalls(), fields);
    CubeHost::ServedRequest request(session->Unknown());
    EXPECT_EQ(take(pooled.id), caller.refused ? AUTHEN_E_USER_NO_PRIV : outside) << caller.name;
  }
}

TEST_F(CubeAdminPrivilegeTest, OnlyAPrivilegedCallerOrTheOwnerOfAPersonalCubeActs) {
  struct Caller {
    const char* name;
    GUID user;
    bool privileged;
    bool personal;  // the cube is personal (status 0x400)
    bool mayActOnInstance;
  };
  const Caller callers[] = {
      {"privileged", kOtherUser, true, false, true},
      {"owner of a personal cube", kUser, false, true, true},
      {"owner of a cube that is not personal", kUser, false, false, false},
      {"another user", kOtherUser, false, true, false},
  };
  uint32_t n = 0;
  for (const Caller& caller : callers) {
    for (const Slot& slot : Slots()) {
      for (const LONG scope : {CubeAdminScope::kInstance, CubeAdminScope::kDefinition}) {
        // A fresh cube owned by kUser, active and on disk, for each case.
        const PooledCube pooled = AddNamedCube(++n, CubeState{}, kUser, caller.personal);
        const GUID target = scope == CubeAdminScope::kInstance
                                ? pooled.id
                                : pooled.cube->GetField(&CubeInfoRecord::definitionId);
        const bool mayAct = caller.privileged || (scope == CubeAdminScope::kInstance && caller.mayActOnInstance);
        TakeCalls();
        Keys().Clear();
        const std::string what = std::string(caller.name) + ", " + slot.name + ", scope " + std::to_string(scope);

        const HRESULT hr = slot.call(Native(), target, scope, caller.user, caller.privileged);
        const std::vector<std::string> calls = TakeCalls();
        if (mayAct) {
          EXPECT_EQ(hr, S_OK) << what;
          EXPECT_TRUE(Acted(calls, slot, scope)) << what << ": " << (calls.empty() ? "" : calls[0]);
          EXPECT_TRUE(Keys().Keys().empty()) << what;
        } else {
          EXPECT_EQ(hr, AUTHEN_E_USER_NO_PRIV) << what;
          EXPECT_TRUE(calls.empty()) << what << ": " << calls[0];
          EXPECT_EQ(Keys().Keys(), std::vector<std::string>{"AUTHEN_E_USER_NO_PRIV"}) << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace CubeAdminTest
