/*
 * Runs the module's registration entry points against a substitute registry store and checks what
 * they leave behind. The scoped store has to be in place before the calls, since it is what they
 * write to. One test uses a store in memory, the other a store on a damaged file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "CubeServer/component/module_entry.h"
#include "CubeServer/include/module_exports.h"
#include "platform/com/progid.h"
#include "platform/com/task_memory.h"
#include "platform/registry/registry.h"
#include "tests/support/component_registration.h"
#include "tests/support/component_temp_folder.h"

namespace {

using namespace ComponentTest;

TEST(RegistrationTest, RegisteringWritesBothScriptsAndUnregisteringRemovesThem) {
  auto store = ZrRegistry::Store::CreateInMemory();
  ZrRegistry::ScopedStore scoped(store);
  // An entry of another class under the same CLSID key; it must still be there after the module
  // has removed its own.
  store->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, u"CLSID\\{0A0A0A0A-0000-4000-8000-000000000000}", true)
      ->SetString(u"", u"another class");
  const std::u16string modulePath = ModuleEntry::GetModule().GetModulePath();
  ASSERT_FALSE(modulePath.empty());

  ASSERT_EQ(DllRegisterServer(), S_OK);
  ExpectRegistration(*store, modulePath, true);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(ZrCOM::MakeGuid("4E61AC19-6461-458E-9598-AC5DAAC5F675"), &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Test.LYRCubeNetServer.1");
  // ProgIDFromCLSID allocates the string with the COM task allocator, so the caller has to free
  // it.
  CoTaskMemFree(progId);

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  ExpectRegistration(*store, modulePath, false);
  EXPECT_TRUE(store->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, u"CLSID\\{0A0A0A0A-0000-4000-8000-000000000000}", false));
}

TEST(RegistrationTest, UnregisteringAnswersSuccessEvenWhenTheStoreFails) {
  TempFolder folder;
  const std::string damaged = folder.File("registry.ini");
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the store opens it. Registering then reports the failure, while unregistering hides it.
  std::ofstream(damaged) << "this is not a registry file\n[[[";
  ZrRegistry::ScopedStore scoped(ZrRegistry::Store::CreateOnFile(damaged));
  EXPECT_TRUE(FAILED(DllRegisterServer()));
  EXPECT_EQ(DllUnregisterServer(), S_OK);
}

}  // namespace
