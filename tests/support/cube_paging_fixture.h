// What the tests of paging and retrieval share: the request road's project
// (a cube-server component with its manager, a host and published cubes in a
// chosen state), a request context for the calling thread whose session is
// a given user's, the manager fields these operations read, what the host's
// notification sink was told, the message keys raised, and the cube files on
// disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/admin/cube_manager_caller_session.h"
#include "CubeServer/component/process_context.h"
#include "host/host.h"
#include "platform/log/log_router.h"
#include "platform/perfmon/performance_monitor.h"
#include "tests/support/message_key_recorder.h"
#include "tests/support/request_road_fixture.h"

namespace PagingTest {

using namespace RoadTest;
using ZrCOMShared::CubeInfoRecord;
namespace S = CubeInstStatus;

// The calling thread serves a request of `user` for the scope.
class ScopedCaller {
 public:
  ScopedCaller(CubeHost::Host& host, CubeHost::UserSessionFields user)
      : context_(NewContext(host.MakeSession(std::move(user))->Unknown())), serving_(context_.Get()) {}

 private:
  static ZrCOM::ComPtr<ICLYRProcessContext> NewContext(IUnknown* session) {
    CComObject<CLYRProcessContext>* created = nullptr;
    EXPECT_EQ(CLYRProcessContext::Create(&created), S_OK);
    ZrCOM::ComPtr<ICLYRProcessContext> context = ZrCOM::ComPtr<ICLYRProcessContext>::Attach(created);
    context->PutSession(session);
    return context;
  }

  ZrCOM::ComPtr<ICLYRProcessContext> context_;
  ZrLogRouter::ScopedLYRProcessContext serving_;
};

// The manager fields paging reads, reached through pointers to members of
// the manager itself.
struct PagingFields : CLYRCubeManager {
  static void AddToStartList(CLYRCubeManager& manager, const GUID& cubeId) {
    ZrCOM::ObjectLockGuard hold(manager);
    (manager.*&PagingFields::loadAtStartIds_).insert(cubeId);
  }
  static void SetStatisticsSink(CLYRCubeManager& manager, IUnknown* sink) {
    ZrCOM::ObjectLockGuard hold(manager);
    manager.*&PagingFields::statisticsSink_ = ZrCOM::ComPtr<IUnknown>(sink);
  }
  static int64_t MemoryUsageKB(CLYRCubeManager& manager) {
    ZrCOM::ObjectLockGuard hold(manager);
    return manager.*&PagingFields::memoryUsageKB_;
  }
  static std::vector<CLYRCubeInst*> LoadedList(CLYRCubeManager& manager) {
    LoadedCubeList::Entries snapshot;
    (manager.*&PagingFields::loadedCubes_).Snapshot(snapshot);
    std::vector<CLYRCubeInst*> cubes;
    for (const auto& entry : snapshot) cubes.push_back(entry.Get());
    return cubes;
  }
};

// Records the keys raised; every message shows its arguments as "a|b".
class RaisedKeys : public TestSupport::MessageKeyRecorder {
 public:
  RaisedKeys() : MessageKeyRecorder(u"%1|%2") {}
};

// The road's project with the views the paging tests read.
class PagingEnvironment : public RoadEnvironment {
 public:
  PagingEnvironment() { ModuleGlobalsHolder::Get()->ComError().SetCatalogue(keys_); }

  RaisedKeys& Keys() { return *keys_; }

  // The codes the notification sink was told for the cube, in order.
  std::vector<LONG> Notifications(const GUID& cubeId) {
    std::vector<LONG> codes;
    for (const auto& record : Host().Sink()->Notifications()) {
      if (record.cubeId == cubeId) codes.push_back(record.operation);
    }
    return codes;
  }

  // Whether the cube file and the cube-info file are on disk.
  bool CubeFileExists(const GUID& cubeId) { return Exists(GetCubeFileName(Manager().CubeDirectory(), cubeId)); }
  bool InfoFileExists(const GUID& cubeId) {
    return Exists(GetCubeInfoFileName(Manager().CubeDirectory(), cubeId));
  }

  // A cube in `state` of its own report data (distinct seeds).
  PublishedCube Cube(CubeState state, uint64_t seed = 1) {
    CubeSpec spec;
    spec.state = state;
    spec.seed = seed;
    spec.prompts = {{u"Region", ZrBase::UTF8ToWideChar("R" + std::to_string(seed))}};
    return Publish(spec);
  }

  // The table the cube holds in memory, or null.
  static std::shared_ptr<const CubeHost::CubeTable> TableOf(CLYRCubeInst& cube) {
    CubeHost::ReportInstance* data = LoadedData(cube);
    return data == nullptr ? nullptr : data->Table();
  }
  // The table of a report instance handed out for a cube.
  static std::shared_ptr<const CubeHost::CubeTable> TableOf(ICLYRReportInstance* handedOut) {
    auto* context = static_cast<CubeInstTest::ContextReportInstance*>(handedOut);
    return context == nullptr ? nullptr : context->Inner()->Table();
  }

 private:
  static bool Exists(const std::u16string& modulePath) {
    // The module's paths are "C:" plus the POSIX path with backslashes.
    std::string native = ZrBase::WideCharToUTF8(modulePath.substr(2));
    for (char& c : native) {
      if (c == '\\') c = '/';
    }
    return std::filesystem::exists(native);
  }

  std::shared_ptr<RaisedKeys> keys_ = std::make_shared<RaisedKeys>();
};

inline bool IsLoaded(CLYRCubeInst& cube) { return (cube.GetStatusWord() & S::kLoaded) != 0; }

}  // namespace PagingTest
