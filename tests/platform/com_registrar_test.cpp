/*
 * Runs registration scripts against an in-memory registry and reads the resulting keys back. The
 * fixture puts its own store in place for each test, so the registrar, the module and
 * ProgIDFromCLSID all work on it without being handed it. The tests cover a full register and
 * unregister cycle, scripts that must be rejected without a trace, and registration driven by a
 * module's object map.
 */
#include <gtest/gtest.h>

#include "platform/com/module.h"
#include "platform/com/object_base.h"
#include "platform/com/progid.h"
#include "platform/com/registrar.h"
#include "platform/com/task_memory.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_tree.h"

namespace {

// Each key may carry a default value and a braced block of subkeys, while val writes a named value
// on the enclosing key. NoRemove protects the shared CLSID key when the script is unregistered.
// ForceRemove empties the class key before it is written. %MODULE% is filled in when the script
// runs.
constexpr char16_t kServerScript[] = uR"(HKCR
{
  CubeServer.LYRCubeServer.1 = s 'LYRCubeServer Class'
  {
    CLSID = s '{55D6940A-B359-4297-B982-6802F5766EBD}'
  }
  CubeServer.LYRCubeServer = s 'LYRCubeServer Class'
  {
    CLSID = s '{55D6940A-B359-4297-B982-6802F5766EBD}'
  }
  NoRemove CLSID
  {
    ForceRemove {55D6940A-B359-4297-B982-6802F5766EBD} = s 'LYRCubeServer Class'
    {
      ProgID = s 'CubeServer.LYRCubeServer.1'
      VersionIndependentProgID = s 'CubeServer.LYRCubeServer'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'both'
      }
    }
  }
}
)";

constexpr CLSID kServerClass = ZrCOM::MakeGuid("55D6940A-B359-4297-B982-6802F5766EBD");

// Serves only to fill an object map entry; registration needs the class id and the script, not an
// instance.
struct CEmpty : IUnknown, CComObjectRootEx_NoLock {
  using InterfaceMap = ZrCOM::InterfaceMap<IUnknown>;
};

class RegistrarTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZrRegistry::Store> store_ = ZrRegistry::Store::CreateInMemory();
  // Must stay declared after store_, from which it is initialized. Members are destroyed in
  // reverse, so it also goes away before the fixture lets go of the store.
  ZrRegistry::ScopedStore scoped_{store_};

  // Opens the key without creating it, so a check cannot add what it looks for. A missing key and
  // a missing value both give "<absent>", which keeps them apart from an empty string. An empty
  // name reads the default value.
  std::u16string StringAt(std::u16string_view path, std::u16string_view name) {
    std::u16string value;
    auto key = store_->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, path, false);
    return key && key->GetString(name, value) ? value : u"<absent>";
  }
};

TEST_F(RegistrarTest, RegisterAndUnregisterRoundTrip) {
  // Another class's key under the shared CLSID key must survive.
  store_->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, u"CLSID\\{OTHER}", true)->SetString(u"", u"other");

  ZrCOM::Registrar registrar;
  registrar.AddReplacement(u"MODULE", u"/opt/cube/libCubeServer.so");
  ASSERT_EQ(registrar.RegisterScript(kServerScript), S_OK) << std::string(registrar.LastError().begin(), registrar.LastError().end());
  const std::u16string classKey = u"CLSID\\{55D6940A-B359-4297-B982-6802F5766EBD}";
  EXPECT_EQ(StringAt(u"CubeServer.LYRCubeServer.1", u""), u"LYRCubeServer Class");
  // The lower-case path finds the mixed-case key, so key lookup ignores case.
  EXPECT_EQ(StringAt(u"cubeserver.lyrcubeserver\\clsid", u""), u"{55D6940A-B359-4297-B982-6802F5766EBD}");
  EXPECT_EQ(StringAt(classKey + u"\\InprocServer32", u""), u"/opt/cube/libCubeServer.so");
  EXPECT_EQ(StringAt(classKey + u"\\InprocServer32", u"ThreadingModel"), u"both");

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kServerClass, &progId), S_OK);
  // The versioned name comes back, as stored under ProgID, not the version-independent one.
  EXPECT_EQ(std::u16string_view(progId), u"CubeServer.LYRCubeServer.1");
  // The returned text belongs to the caller and comes from the task allocator.
  CoTaskMemFree(progId);

  // ForceRemove clears what an earlier registration left in the class key.
  store_->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, classKey + u"\\Stale", true);
  ASSERT_EQ(registrar.RegisterScript(kServerScript), S_OK);
  EXPECT_EQ(store_->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, classKey + u"\\Stale", false), nullptr);

  ASSERT_EQ(registrar.UnregisterScript(kServerScript), S_OK);
  auto root = store_->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, u"", false);
  // Both program id keys and the class key are gone. CLSID stays with the other class's subkey.
  EXPECT_EQ(root->GetSubKeyNames(), std::vector<std::u16string>{u"CLSID"});  // NoRemove keeps it
  EXPECT_EQ(StringAt(u"CLSID\\{OTHER}", u""), u"other");
  EXPECT_EQ(ProgIDFromCLSID(kServerClass, &progId), REGDB_E_CLASSNOTREG);
}

// Several of these scripts start out well formed: the first gives A and B valid values before the
// missing brace shows up. Errors must therefore be found before anything is written, and the final
// check expects a completely empty tree.
TEST_F(RegistrarTest, BadScriptChangesNothing) {
  ZrCOM::Registrar registrar;
  const char16_t* scripts[] = {
      u"HKCR { A = s 'x' { B = s 'y' }",                 // missing brace
      u"HKXX { A = s 'x' }",                             // unknown root
      u"HKCR { A = s '%UNKNOWN%' }",                     // no replacement
      u"HKCR { A = b '00' }",                            // unsupported type
      u"HKCR { A = s 'unterminated }",
      u"HKCR { A = d 'twelve' }",
  };
  for (const char16_t* script : scripts) {
    EXPECT_EQ(registrar.RegisterScript(script), E_INVALIDARG);
    EXPECT_FALSE(registrar.LastError().empty());
  }
  store_->Read([](const ZrRegistry::Tree& tree) { EXPECT_TRUE(tree.IsEmpty()); });
}

TEST_F(RegistrarTest, ModuleRegistersEveryClassOfItsMap) {
  // No replacement is added by hand here: the path given to Init is what %MODULE% turns into.
  ZrCOM::ObjectMapEntry objectMap[] = {ZrCOM::ObjectEntry<CEmpty>(kServerClass, kServerScript), {}};
  CComModule module;
  ASSERT_EQ(module.Init(objectMap, u"/lib/libCubeServer.so"), S_OK);
  ASSERT_EQ(module.RegisterServer(), S_OK);
  EXPECT_EQ(StringAt(u"CLSID\\{55D6940A-B359-4297-B982-6802F5766EBD}\\InprocServer32", u""), u"/lib/libCubeServer.so");
  ASSERT_EQ(module.UnregisterServer(), S_OK);
  EXPECT_EQ(StringAt(u"CubeServer.LYRCubeServer.1", u""), u"<absent>");
}

}  // namespace
