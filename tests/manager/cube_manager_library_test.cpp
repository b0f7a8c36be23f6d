// The loaded library's cube-server component starts a working cube manager
// for a host whose project settings come from a settings file.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "CubeServer/include/component_interfaces.h"
#include "CubeServer/include/cube_admin_interfaces.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/module_exports.h"
#include "CubeServer/manager/cube_manager_admin_entry.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "host/host.h"
#include "platform/base/computer_name.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "platform/com/class_factory.h"
#include "platform/registry/registry.h"
#include "tests/support/component_temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Loads the built library with dlopen, looks up its exported entry points by name and drives
// managers through those exports alone. A bare manager from the admin export comes first, then a
// component made through the class factory, whose Init gets the host's root. The settings file
// written at the start is what sends the project folder into the temp folder. References into the
// library have to be released before the unload question is asked and the library is closed.
TEST(CubeManagerLibraryTest, TheComponentOfTheLoadedLibraryOwnsAWorkingManager) {
  ComponentTest::TempFolder folder;
  const fs::path cubes = folder.Path() / "cubes";
  const std::string settingsFile = folder.File("project.settings");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the host is created from its path.
  std::ofstream(settingsFile) << "# the project's cube settings\n39 = " << cubes.string() << "\n";
  CubeHost::HostOptions options;
  options.settingsFile = settingsFile;
  std::unique_ptr<CubeHost::Host> host;
  std::string error;
  ASSERT_EQ(CubeHost::Host::Create(options, host, error), S_OK) << error;

  ZrRegistry::ScopedStore store(ZrRegistry::Store::CreateInMemory());
  void* library = dlopen(CUBESERVER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<ModuleExport::GetClassObject>(dlsym(library, "DllGetClassObject"));
  auto createCubeAdmin = reinterpret_cast<ModuleExport::CreateCubeAdmin>(dlsym(library, "CreateCLYRCubeAdmin"));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(createCubeAdmin, nullptr);
  // An uninitialised manager, answered through its native admin interface.
  ICLYRCubeAdmin* const created = createCubeAdmin();
  ASSERT_NE(created, nullptr);
  // S_FALSE is itself a success code, so a caller that checks only with FAILED would not notice
  // that nothing was raised.
  EXPECT_EQ(created->IncreaseMaxCubeCount(1), S_FALSE);
  // A count of 0 shows that the export handed over the only reference.
  EXPECT_EQ(created->Release(), 0u);

  {
    // This inner scope releases the factory and the component at its closing brace; a reference
    // still held would spoil the unload check below.
    ZrCOM::ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_LYRCubeServer, IID_IClassFactory, reinterpret_cast<void**>(factory.Receive())),
              S_OK);
    ZrCOM::ComPtr<ICLYRComponent> component;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_OF<ICLYRComponent>(), reinterpret_cast<void**>(component.Receive())),
              S_OK);
    ASSERT_EQ(component->Init(host->Root(), ComponentRole::kCubeServer, &options.projectId), S_OK);

    // The manager read the settings file's values and made the project folder.
    const fs::path projectFolder = cubes / ("Server_" + ZrBase::WideCharToUTF8(ZrBase::GetComputerName()) + "_P" +
                                            ZrBase::WideCharToUTF8(ZrBase::Guid2String(options.projectId)));
    EXPECT_TRUE(fs::is_directory(projectFolder));
    // Init makes this call once and Uninit makes its counterpart, base + 1, once, so the pair
    // stays balanced.
    EXPECT_EQ(host->Calls().CountOf(ICLYREvaluationUnitService::kName, kUnpositionedBase + 0), 1u);
    EXPECT_EQ(component->Uninit(), S_OK);
    EXPECT_EQ(host->Calls().CountOf(ICLYREvaluationUnitService::kName, kUnpositionedBase + 1), 1u);
  }
  auto canUnloadNow = reinterpret_cast<ModuleExport::CanUnloadNow>(dlsym(library, "DllCanUnloadNow"));
  EXPECT_EQ(canUnloadNow(), S_OK);  // the manager went with the component
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
