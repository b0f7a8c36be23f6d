// One project of the main job in a folder, run through libCubeServer.so
// loaded with dlopen: the host, the module and the initialised component.
// Start and Stop say what failed in `error` rather than asserting, so that a
// child process can use them too.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/main_job.h"
#include "platform/registry/registry.h"

namespace IntegrationTest {

class Project {
 public:
  // Cubes go to `folder`/cubes; `memoryLimitMB` 0 sets no limit.
  explicit Project(std::filesystem::path folder, uint64_t memoryLimitMB = 0)
      : folder_(std::move(folder)), memoryLimitMB_(memoryLimitMB) {}
  ~Project() { Stop(); }

  // `beforeInit` (may be empty) prepares the host before the component's
  // Init, as a host that knows its report definitions at start-up.
  bool Start(const std::function<void(CubeHost::Host&)>& beforeInit = {}) {
    const std::string settings = (folder_ / "project.settings").string();
    if (!CubeHost::WriteMainJobSettings(settings, folder_ / "cubes", memoryLimitMB_)) return Fail("settings file");
    if (FAILED(CubeHost::Host::Create(CubeHost::MainJobHostOptions(settings), host_, error))) return false;
    if (beforeInit) beforeInit(*host_);
    if (!module_.Load(CUBESERVER_LIBRARY_PATH, error)) return false;
    if (FAILED(component_.Create(module_))) return Fail("component not created");
    const HRESULT hr = component_.Init(*host_);
    if (hr != S_OK) return Fail("Init answered " + std::to_string(hr));
    return true;
  }

  // Uninit (its last backup writes the index files), then the module must
  // let itself be unloaded and leave the process.
  bool Stop() {
    if (!module_.IsLoaded()) return true;
    const HRESULT uninit = component_.Uninit();
    const HRESULT unload = module_.CanUnloadNow();
    const bool unmapped = module_.Unload();
    if (uninit != S_OK) return Fail("Uninit answered " + std::to_string(uninit));
    if (unload != S_OK) return Fail("DllCanUnloadNow answered " + std::to_string(unload));
    if (!unmapped) return Fail("the module stayed mapped");
    return true;
  }

  CubeHost::Host& Host() { return *host_; }
  ICLYRProcess& Process() { return *component_.Process(); }
  const CubeHost::LoadedModule& Module() const { return module_; }
  const CubeHost::ComponentSession& Component() const { return component_; }
  std::filesystem::path ProjectFolder() const { return CubeHost::ProjectFolder(*host_); }

  std::string error;

 private:
  bool Fail(std::string why) {
    error = std::move(why);
    return false;
  }

  std::filesystem::path folder_;
  uint64_t memoryLimitMB_ = 0;
  ZrRegistry::ScopedStore store_{ZrRegistry::Store::CreateInMemory()};
  // Destroyed in reverse: the component before the module and the host.
  std::unique_ptr<CubeHost::Host> host_;
  CubeHost::LoadedModule module_;
  CubeHost::ComponentSession component_;
};

// Runs `run` in a child process that exits with its result, so that what it
// leaves in memory (the module's globals, the platform library's stores, the
// host's objects) is gone afterwards as after a server's restart. The child's
// exit status, 128 + its signal, or -1 when it could not be run.
template <class Run>
int RunInChild(Run run) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(run());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace IntegrationTest
