// A cube manager for the component's tests: it answers what the test tells it
// and records what the component asked. ScopedFakeManagerFactory installs a
// factory that makes such managers and keeps them for the test to inspect.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CubeServer/include/cube_manager_seam.h"
#include "CubeServer/include/host/report_instance.h"
#include "platform/com/com_ptr.h"

namespace ComponentTest {

struct FakeManagerBehaviour {
  HRESULT init = S_OK;
  HRESULT processCubeReport = S_OK;
  HRESULT updateCubeInst = S_OK;
  HRESULT copyReportObjects = S_OK;
  HRESULT refreshSettings = S_OK;
  // GetCubeInstanceForSource: the result, and the instance handed out on S_OK
  // (counted as one more user of its data, as the manager does).
  HRESULT instanceForSource = S_OK;
  ZrCOM::ComPtr<ICLYRReportInstance> sourceInstance{};
  // FreeMemUsage gives this many KB.
  LONG freesKB = 0;
  // Run inside Init and FreeMemUsage (to meet other threads or unregister).
  std::function<void()> duringInit{};
  std::function<void()> duringFree{};
  // Run inside GetCubeInstanceForSource (to see whose request takes the cube).
  std::function<void()> duringSource{};
};

struct FakeManagerCall {
  std::string operation;
  ICLYRReportInstance* instance = nullptr;  // not counted
  LONG value = 0;
};

class FakeCubeManager final : public ICubeManager {
 public:
  explicit FakeCubeManager(FakeManagerBehaviour behaviour);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Init(ICLYRHost* host) override;
  HRESULT Uninit() override;
  HRESULT ProcessCubeReport(ICLYRReportInstance* instance, LONG* jobId) override;
  HRESULT UpdateCubeInst(ICLYRReportInstance* instance, LONG publishOptions) override;
  HRESULT CopyReportObjects(ICLYRReportInstance* source, ICLYRReportInstance* target, LONG mode) override;
  HRESULT GetCubeAdmin(ICLYRCubeAdmin** admin) override;
  HRESULT RefreshSettings(IUnknown* first, ICLYRServerConfiguration* configuration) override;
  HRESULT GetCubeInfos(BSTR cubeId, IUnknown* caller, ILYRCubeInfos** infos) override;
  HRESULT GetCubeInstanceForSource(const GUID& cubeId, const GUID& dataVersionId, ICLYRReportInstance** instance,
                                   LONG retrieveOptions) override;
  HRESULT FreeMemUsage(LONG targetKB, LONG* freedKB) override;

  std::vector<FakeManagerCall> Calls() const;
  size_t CountOf(const std::string& operation) const;
  LONG References() const { return static_cast<LONG>(references_.load()); }
  // Managers alive in the process.
  static int Live() { return live_.load(); }

 private:
  ~FakeCubeManager();
  void Record(std::string operation, ICLYRReportInstance* instance = nullptr, LONG value = 0);

  FakeManagerBehaviour behaviour_;
  std::atomic<ULONG> references_{0};
  mutable std::mutex mutex_;
  std::vector<FakeManagerCall> calls_;
  static std::atomic<int> live_;
};

ZrCOM::ComPtr<FakeCubeManager> MakeFakeManager(FakeManagerBehaviour behaviour = {});

// While it lives, the component's managers are fake ones made with `behaviour`.
class ScopedFakeManagerFactory {
 public:
  explicit ScopedFakeManagerFactory(FakeManagerBehaviour behaviour = {});
  ~ScopedFakeManagerFactory();
  ScopedFakeManagerFactory(const ScopedFakeManagerFactory&) = delete;
  ScopedFakeManagerFactory& operator=(const ScopedFakeManagerFactory&) = delete;

  // Every manager made so far, in order.
  std::vector<ZrCOM::ComPtr<FakeCubeManager>> Created() const;
  // Makes the next managers behave this way.
  void SetBehaviour(FakeManagerBehaviour behaviour);

 private:
  struct State;
  std::shared_ptr<State> state_;
  CubeManagerFactory previous_;
};

}  // namespace ComponentTest
