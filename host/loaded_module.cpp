/*
 * Maps the component's library, resolves its three exports and unmaps it again. The handle is
 * stored only when all three exports were found, so after a failed load the object counts as
 * unloaded and Load may be tried again.
 */
#include "host/loaded_module.h"

#include <dlfcn.h>

namespace CubeHost {

LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool LoadedModule::Load(const std::string& path, std::string& error) {
  if (handle_ != nullptr) {
    error = "a module is loaded already";
    return false;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror can return null, from which a string must not be built.
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  canUnloadNow_ = reinterpret_cast<ModuleExport::CanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
  getClassObject_ = reinterpret_cast<ModuleExport::GetClassObject>(dlsym(handle, "DllGetClassObject"));
  registerServer_ = reinterpret_cast<ModuleExport::RegisterServer>(dlsym(handle, "DllRegisterServer"));
  if (canUnloadNow_ == nullptr || getClassObject_ == nullptr || registerServer_ == nullptr) {
    error = "an export is missing";
    dlclose(handle);
    return false;
  }
  handle_ = handle;
  // Kept for Unload, which has to probe for the same file.
  path_ = path;
  return true;
}

bool LoadedModule::Unload() {
  if (handle_ == nullptr) return true;
  const bool closed = dlclose(handle_) == 0;
  handle_ = nullptr;
  if (!closed) return false;
  // RTLD_NOLOAD hands back a handle only while the library is still mapped.
  void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (still == nullptr) return true;
  // The probe took a reference of its own, which has to be given back.
  dlclose(still);
  return false;
}

}  // namespace CubeHost
