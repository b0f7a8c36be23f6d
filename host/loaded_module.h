// libCubeServer.so loaded with dlopen the way a host loads it, and the
// exports the host calls. Unload checks that the module really left the
// process, so that a later load starts the module afresh.
#pragma once

#include <string>

#include "CubeServer/include/module_exports.h"

namespace CubeHost {

class LoadedModule {
 public:
  LoadedModule() = default;
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // False (with `error`) when the file cannot be loaded or an export is missing.
  bool Load(const std::string& path, std::string& error);
  bool IsLoaded() const { return handle_ != nullptr; }

  HRESULT CanUnloadNow() const { return canUnloadNow_(); }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
    return getClassObject_(clsid, iid, object);
  }
  HRESULT RegisterServer() const { return registerServer_(); }

  // dlclose; true when the library is no longer mapped afterwards.
  bool Unload();

 private:
  std::string path_;
  void* handle_ = nullptr;
  ModuleExport::CanUnloadNow canUnloadNow_ = nullptr;
  ModuleExport::GetClassObject getClassObject_ = nullptr;
  ModuleExport::RegisterServer registerServer_ = nullptr;
};

}  // namespace CubeHost
