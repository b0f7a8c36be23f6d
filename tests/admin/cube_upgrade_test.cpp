// The upgrade of loaded cubes to the multi-source form. The cubes are written
// here by the project's own writer while the project does not yet ask for
// the multi-source form (the older form: no multi-source bit in either
// file); the project then asks for it and the upgrade loads them again.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/property_sets.h"
#include "platform/comshared/property_set_ids.h"
#include "tests/support/cube_admin_fixture.h"

namespace {

using CubeOpsTest::CubeState;
using CubeOpsTest::PooledCube;
namespace S = CubeInstStatus;

class UpgradeManager : public CubeAdminTest::RealSpyManager {
 public:
  using CLYRCubeManager::cubeUpgradeSetting_;
};

class CubeUpgradeTest : public CubeOpsTest::Fixture {
 protected:
  CubeUpgradeTest() {
    CComObject<UpgradeManager>* created = nullptr;
    EXPECT_EQ(CComObject<UpgradeManager>::CreateInstance(&created), S_OK);
    upgrade_ = ZrCOM::ComPtr<UpgradeManager>(created);
    upgrade_->Wire(env_.ObjectSource(), env_.Folder());
    manager_ = ZrCOM::ComPtr<CubeOpsTest::OpsManager>(upgrade_.Get());
    Host().Project()->Properties().Put(ZrCOMShared::gID_SystemVersionPropertySet,
                                       ZrCOMShared::kSystemVersionProperty, ZrCOM::Variant(u"40.1"));
  }
  // The cube as a restart finds it: a new instance over its files.
  ZrCOM::ComPtr<CLYRCubeInst> Restarted(const PooledCube& pooled) {
    CComObject<CLYRCubeInst>* created = nullptr;
    EXPECT_EQ(CLYRCubeInst::Create(&created), S_OK);
    auto cube = ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
    cube->SetID(pooled.id);
    EXPECT_EQ(cube->LoadCubeInfo(env_.Folder()), S_OK);
    return cube;
  }

  ZrCOM::ComPtr<UpgradeManager> upgrade_;
};

TEST_F(CubeUpgradeTest, LoadedCubesOfTheOlderFormAreReadBackEqualAfterTheUpgradeAndAfterARestart) {
  const PooledCube loaded = AddCube(1, CubeState{.loaded = true});
  const PooledCube onDisk = AddCube(2, CubeState{});
  ASSERT_EQ(loaded.cube->GetStatusWord() & S::kMultiSource, 0u);
  ASSERT_EQ(Restarted(loaded)->GetStatusWord() & S::kMultiSource, 0u);
  const auto written = *env_.Job(64, 1)->Table();

  upgrade_->cubeUpgradeSetting_ = true;
  ASSERT_EQ(static_cast<ICLYRCubeAdmin*>(upgrade_.Get())->UpgradeCubesToMultiSource(), S_OK);
  EXPECT_EQ(loaded.cube->GetStatusWord() & (S::kMultiSource | S::kLoaded), S::kMultiSource | S::kLoaded);
  EXPECT_EQ(*CubeInstTest::Environment::LoadedTable(*loaded.cube), written);
  // A cube on disk only is left alone.
  EXPECT_EQ(onDisk.cube->GetStatusWord() & (S::kMultiSource | S::kLoaded), 0u);

  // Written again and read by a restart: the data are the same, and the
  // load in the multi-source form marks the cube again.
  ASSERT_EQ(loaded.cube->Persist(-3, CubeInstTest::kPartialKey, nullptr, nullptr), S_OK);
  ZrCOM::ComPtr<CLYRCubeInst> restarted = Restarted(loaded);
  ASSERT_EQ(restarted->Load(env_.ObjectSource(), CubeLoadFlag::kMultiSourceDefault, nullptr, upgrade_.Get(), false),
            S_OK);
  EXPECT_NE(restarted->GetStatusWord() & S::kMultiSource, 0u);
  EXPECT_EQ(*CubeInstTest::Environment::LoadedTable(*restarted.Get()), written);

  // A second upgrade has nothing left to do.
  upgrade_->calls.clear();
  ASSERT_EQ(static_cast<ICLYRCubeAdmin*>(upgrade_.Get())->UpgradeCubesToMultiSource(), S_OK);
  EXPECT_TRUE(std::none_of(upgrade_->calls.begin(), upgrade_->calls.end(),
                           [](const std::string& call) { return call.rfind("PageOutCubeInst", 0) == 0; }));
}

}  // namespace
