// Two jobs for the same new report at once: one look-up item wins, the other
// job's pool entry is removed again and it is told so.
#include <gtest/gtest.h>

#include <thread>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "tests/support/job_entry_fixture.h"

namespace {

using namespace RoadTest;
using namespace JobEntryTest;

struct Race {
  HRESULT codes[2] = {E_FAIL, E_FAIL};
  ZrCOM::ComPtr<CubeHost::ReportInstance> jobs[2];
};

// Runs both jobs' entries on two threads; `rendezvous` (may be null) holds
// each inside its pool entry's creation until the other is there too.
Race RunRace(RoadEnvironment& road, const std::shared_ptr<Rendezvous>& rendezvous) {
  Race race;
  ZrCOM::ComPtr<ICLYRReportInstance> callers[2];
  for (int i = 0; i < 2; ++i) {
    race.jobs[i] = road.Request(JobSpec(201 + i));
    if (rendezvous) {
      callers[i] = ZrCOM::ComPtr<ICLYRReportInstance>(CubeHost::MakeHostObject<RendezvousJob>(race.jobs[i].Get(), rendezvous).Get());
    } else {
      callers[i] = ZrCOM::ComPtr<ICLYRReportInstance>(race.jobs[i].Get());
    }
  }
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      LONG holder = -1;
      race.codes[i] = road.Manager().CreateEntryForJob(callers[i].Get(), &holder, false, false);
    });
  }
  for (auto& thread : threads) thread.join();
  return race;
}

TEST(JobEntryConcurrencyTest, TheLoserOfARaceForANewReportLosesItsEntryAndIsTold) {
  RoadEnvironment road;
  const int64_t counterBefore = CubeCountCounter();
  const Race race = RunRace(road, std::make_shared<Rendezvous>(2));

  const int winner = race.codes[0] == S_OK ? 0 : 1;
  EXPECT_EQ(race.codes[winner], S_OK);
  EXPECT_EQ(race.codes[1 - winner], RequestRoad::kEntryNotAdded);
  RoadManager& manager = road.Manager();
  EXPECT_EQ(manager.PoolCount(), 1);
  EXPECT_EQ(ManagerNames::CubeCount(manager), 1);
  EXPECT_EQ(CubeCountCounter(), counterBefore + 1);
  EXPECT_EQ(manager.LookupEntryCount(kReportId), 1u);
  EXPECT_EQ(manager.FirstLevel2Cube(kReportId), race.jobs[winner]->CubeInstanceId());
  EXPECT_EQ(race.jobs[1 - winner]->CubeInstanceId(), GUID_NULL);
}

TEST(JobEntryConcurrencyTest, FreeRunningRacesLeaveOneEntryAndOneHolder) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    RoadEnvironment road;
    const Race race = RunRace(road, nullptr);
    const int winner = race.codes[0] == S_OK ? 0 : 1;
    EXPECT_EQ(race.codes[winner], S_OK);
    // The loser came too late for the look-up item (its entry is removed) or
    // found the winner's cube already claimed.
    const HRESULT lost = race.codes[1 - winner];
    EXPECT_TRUE(lost == RequestRoad::kEntryNotAdded || lost == KPL_CUBE_EXECUTING_CUBE) << std::hex << lost;
    EXPECT_EQ(road.Manager().PoolCount(), 1);
    EXPECT_EQ(ManagerNames::CubeCount(road.Manager()), 1);
    EXPECT_EQ(road.Manager().LookupEntryCount(kReportId), 1u);
  }
}

}  // namespace
