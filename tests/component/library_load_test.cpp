// Loads libCubeServer.so as a host does and goes through its exports only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/module_exports.h"
#include "platform/base/utf.h"
#include "platform/com/class_factory.h"
#include "platform/registry/registry.h"
#include "tests/support/component_registration.h"
#include "tests/support/component_temp_folder.h"

namespace {

using namespace ComponentTest;

// An outer object that aggregates the component.
class Outer final : public IUnknown {
 public:
  // Answers for its own identity and passes other interfaces to the inner object, as COM
  // aggregation asks. The reference for a forwarded interface is counted by the aggregate, which
  // sends it back here.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner != nullptr ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  // Does not delete at zero, since the object lives on the test's stack.
  ULONG Release() override { return --references; }

  IUnknown* inner = nullptr;
  // Starts at 1 for the test itself, so each interface handed out shows up as a count above that.
  std::atomic<ULONG> references{1};
};

struct Exports {
  ModuleExport::CanUnloadNow canUnloadNow = nullptr;
  ModuleExport::GetClassObject getClassObject = nullptr;
  ModuleExport::RegisterServer registerServer = nullptr;
  ModuleExport::UnregisterServer unregisterServer = nullptr;
  ModuleExport::CreateCubeServer createCubeServer = nullptr;

  // Looks the functions up by their plain exported names. dlsym gives null for a name it does not
  // find, which Complete then reports, so call that before using any of the pointers.
  explicit Exports(void* library) {
    canUnloadNow = reinterpret_cast<ModuleExport::CanUnloadNow>(dlsym(library, "DllCanUnloadNow"));
    getClassObject = reinterpret_cast<ModuleExport::GetClassObject>(dlsym(library, "DllGetClassObject"));
    registerServer = reinterpret_cast<ModuleExport::RegisterServer>(dlsym(library, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<ModuleExport::UnregisterServer>(dlsym(library, "DllUnregisterServer"));
    createCubeServer = reinterpret_cast<ModuleExport::CreateCubeServer>(dlsym(library, "CreateCLYRCubeServer"));
  }
  bool Complete() const { return canUnloadNow && getClassObject && registerServer && unregisterServer && createCubeServer; }
};

LONG RoleOf(ILYRComponent* component) {
  LONG role = 0;
  EXPECT_EQ(component->get_Role(&role), S_OK);
  return role;
}

TEST(LibraryLoadTest, TheLibraryCreatesTheComponentThroughItsExports) {
  // The module and this program share the platform library, so the module
  // registers into the store installed here.
  auto store = ZrRegistry::Store::CreateInMemory();
  // Installed before the library is loaded and used, so registration never touches another store.
  ZrRegistry::ScopedStore scoped(store);
  // RTLD_NOW makes unresolved symbols fail here and not at a later call, and RTLD_LOCAL keeps the
  // library's symbols from serving other libraries.
  void* library = dlopen(CUBESERVER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  Exports exports(library);
  ASSERT_TRUE(exports.Complete());
  EXPECT_EQ(dlsym(library, "_ZN11ModuleEntry9IsStartedEv"), nullptr);  // nothing else is exported
  // Nothing has been created yet, which is the baseline for the unload checks below.
  EXPECT_EQ(exports.canUnloadNow(), S_OK);

  // Registration names the library as the classes' server.
  const std::u16string libraryPath = ZrBase::UTF8ToWideChar(CUBESERVER_LIBRARY_PATH);
  ASSERT_EQ(exports.registerServer(), S_OK);
  ExpectRegistration(*store, libraryPath, true);
  EXPECT_EQ(exports.unregisterServer(), S_OK);
  ExpectRegistration(*store, libraryPath, false);

  // The class object, plain and aggregated creation.
  IClassFactory* factory = nullptr;
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(exports.getClassObject(ZrCOM::MakeGuid("0B0B0B0B-0000-4000-8000-000000000000"), IID_IClassFactory, &none),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(exports.getClassObject(CLSID_LYRCubeServer, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // The class object alone is enough to keep the library loaded, even before it has created
  // anything.
  EXPECT_EQ(exports.canUnloadNow(), S_FALSE);
  ILYRComponent* plain = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_OF<ILYRComponent>(), reinterpret_cast<void**>(&plain)), S_OK);
  EXPECT_EQ(RoleOf(plain), 47);

  Outer outer;
  // An aggregating caller has to ask for IUnknown first, because only that pointer controls the
  // inner object's own lifetime. Any other interface is refused.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_OF<ILYRComponent>(), &none), CLASS_E_NOAGGREGATION);
  // This IUnknown is the inner object's own and does not count on the outer one, so the test must
  // release it separately further down.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  ILYRComponent* aggregated = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_OF<ILYRComponent>(), reinterpret_cast<void**>(&aggregated)), S_OK);
  EXPECT_EQ(outer.references, 2u);  // the aggregate's interfaces count on the outer object
  EXPECT_EQ(RoleOf(aggregated), 47);
  // Asking an inner interface for IUnknown must lead to the outer object, or the aggregate would
  // show two identities.
  IUnknown* identity = nullptr;
  ASSERT_EQ(aggregated->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  // Together with the release of identity this brings the outer count back from 3 to 1.
  aggregated->Release();
  factory->Release();
  EXPECT_EQ(exports.canUnloadNow(), S_FALSE);  // two components alive
  // The inner IUnknown is what keeps the aggregated component alive. Once it and the plain
  // component are gone, the library may be unloaded.
  outer.inner->Release();
  plain->Release();
  EXPECT_EQ(exports.canUnloadNow(), S_OK);

  // The plain creator of the export hands out a count of 0.
  ILYRComponent* created = exports.createCubeServer();
  ASSERT_NE(created, nullptr);
  // The first AddRef makes the caller an owner. The single Release that follows then destroys the
  // component, as the next unload check shows.
  EXPECT_EQ(created->AddRef(), 1u);
  EXPECT_EQ(RoleOf(created), 47);
  EXPECT_EQ(exports.canUnloadNow(), S_FALSE);
  created->Release();
  EXPECT_EQ(exports.canUnloadNow(), S_OK);

  ASSERT_EQ(exports.getClassObject(CLSID_LYRCubeNetServer, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_OF<ILYRComponent>(), reinterpret_cast<void**>(&plain)), S_OK);
  EXPECT_EQ(RoleOf(plain), 49);
  plain->Release();
  // The lock belongs to the library and not to this class object, so it still prevents unloading
  // after the class object is released.
  EXPECT_EQ(factory->LockServer(TRUE_), S_OK);
  factory->Release();
  EXPECT_EQ(exports.canUnloadNow(), S_FALSE);
  // The old class object is gone, so a new one is fetched just to undo the lock. Its own reference
  // has to go too before unloading is allowed.
  ASSERT_EQ(exports.getClassObject(CLSID_LYRCubeNetServer, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(FALSE_);
  factory->Release();
  EXPECT_EQ(exports.canUnloadNow(), S_OK);
  EXPECT_EQ(dlclose(library), 0);
}

TEST(LibraryLoadTest, AFailedStartLeavesTheExportsAnsweringUnexpected) {
  TempFolder folder;
  // Loading the same file again while it is still in memory would return the existing library with
  // its start already done. A copy is a different file and gets a start of its own.
  const std::string copy = folder.File("libCubeServerCopy.so");  // a second, separate load
  std::filesystem::copy_file(CUBESERVER_LIBRARY_PATH, copy);
  const std::string damaged = folder.File("registry.ini");
  std::ofstream(damaged) << "not a registry file [[[";
  // Has to be in place before the first export is called, and before the load as well if the start
  // happens there.
  ZrRegistry::ScopedStore scoped(ZrRegistry::Store::CreateOnFile(damaged));  // the module's start reads it
  void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  Exports exports(library);
  ASSERT_TRUE(exports.Complete());
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(exports.getClassObject(CLSID_LYRCubeServer, IID_IClassFactory, &object), E_UNEXPECTED);
  // The marker must be replaced by null, so that a caller who looks at the pointer after the
  // failure finds no stale value.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(exports.canUnloadNow(), E_UNEXPECTED);
  EXPECT_EQ(exports.registerServer(), E_UNEXPECTED);
  EXPECT_EQ(exports.unregisterServer(), E_UNEXPECTED);
  // This export returns a pointer and no code, so null is its only way to report the failed start.
  EXPECT_EQ(exports.createCubeServer(), nullptr);
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
