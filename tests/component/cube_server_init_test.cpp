/*
 * Follows the component from creation through Init and Uninit to destruction, against a scripted
 * host and mostly with fake managers. Before Init the entry points must refuse with a localised
 * thread error. Init then checks its arguments, fetches the key manager by way of the project
 * settings and the server object, starts the manager and last tells the change listener. Failures
 * are injected along that path to show how far it got. The key manager sits in module globals, so
 * the tests look at it there and not through the component.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/include/cube_manager_seam.h"
#include "CubeServer/include/status_codes.h"
#include "host/host.h"
#include "platform/encryption/key_manager.h"
#include "platform/log/log_sink.h"
#include "tests/support/component_fake_manager.h"
#include "tests/support/component_fixture.h"
#include "tests/support/component_server.h"
#include "tests/support/component_temp_folder.h"

namespace {

using namespace ComponentTest;

// Members are destroyed in reverse order, so the module registration outlives the host, the folder
// and the log capture.
class CubeServerInitTest : public ::testing::Test {
 protected:
  CubeServerInitTest() { RegisterComponentTemplates(); }

  // Compares the whole text of a record, so a message with anything added before or after it does
  // not count.
  bool Logged(const std::string& text) const {
    const auto records = capture_.GetRecords();
    return std::any_of(records.begin(), records.end(), [&](const ZrLog::Record& r) { return r.text == text; });
  }
  // Returns a pointer without a reference, good for comparing only. It stays valid just as long as
  // the globals or the test hold the object.
  static KeyManager::KeyManager* HeldKeyManager() {
    KeyManager::KeyManager* held = nullptr;
    ModuleGlobalsHolder::Get()->GetKeyManager(&held);
    if (held != nullptr) held->Release();  // the globals keep theirs
    return held;
  }
  // The one character gives both the file's name and its fill, so 'a' and 'b' make two separate
  // key files. The caller owns the returned reference and has to release it.
  KeyManager::KeyManager* MakeKeyManager(char fill) {
    KeyManager::KeyManager* made = nullptr;
    EXPECT_EQ(KeyManager::KeyManager::CreateFromKeyFile(folder_.WriteKeyFile(std::string(1, fill), fill), &made,
                                                        nullptr),
              S_OK);
    return made;
  }

  ScopedRegisteredModule module_;
  ZrLog::RecordCapture capture_;
  TempFolder folder_;
  CubeHost::Host host_;
};

// Every entry point that needs an initialised component, before Init.
TEST_F(CubeServerInitTest, EntryPointsRefuseBeforeInitialisationInEitherLanguage) {
  auto server = MakeComponent<CubeServerObject>();
  TestBstr id(u"{55D6940A-B359-4297-B982-6802F5766EBD}");
  IUnknown* out = nullptr;
  ICLYRCubeAdmin* admin = nullptr;
  ILYRCubeInfos* infos = nullptr;
  ICLYRCubeFirstObject* first = nullptr;
  LONG t = 0;
  auto job = host_.MakeJob(nullptr);
  auto instance = host_.MakeReportInstance(InstanceSpec(0x1004));
  // The calls are stored as closures so that the same list can run once per language. They pass
  // well-formed ids and real jobs and instances where needed, so that the missing initialisation
  // decides the result and not an argument check.
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> entries = {
      {"GetCubeAdmin", [&] { return server->GetCubeAdmin(&admin); }},
      {"RefreshSettings", [&] { return server->RefreshSettings(nullptr, host_.ServerConfig()); }},
      {"RunCubeDataQuery", [&] { return server->RunCubeDataQuery(GUID_NULL, GUID_NULL, nullptr, nullptr, 1, 2, 3, 4, nullptr); }},
      {"RunCubeDataEvaluation",
       [&] { return server->RunCubeDataEvaluation(id, id, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr, &out); }},
      {"Process", [&] { return server->Process(nullptr, job.Get()); }},
      {"ProcessReportInstance", [&] { return server->ProcessReportInstance(instance.Get()); }},
      {"Evaluate", [&] { return server->Evaluate(id, id, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, &out); }},
      {"SendCubeDataCommand", [&] { return server->SendCubeDataCommand(id, id, 1, nullptr, 0, 0, 0, &out); }},
      {"GetCubeInfos", [&] { return server->GetCubeInfos(id, nullptr, &infos); }},
      {"GetCubeFirstObject", [&] { return server->GetCubeFirstObject(id, id, &first); }},
      {"RunCubeDataRequest",
       [&] { return server->RunCubeDataRequest(id, id, nullptr, 0, nullptr, nullptr, 0, 0, &t, &out); }},
  };
  const std::pair<ZrResource::LanguageID, std::u16string> languages[] = {
      {kEnglish, u"LYRCOM_C_CUBE_SERVER is not initialized."},
      {kGerman, u"LYRCOM_C_CUBE_SERVER ist nicht initialisiert."},
  };
  for (const auto& [language, description] : languages) {
    // Changes the language for this thread only and until the end of the pass, which is why the
    // log text checked after the loops is still English.
    ZrResource::ScopedThreadLanguage scoped(language);
    for (const auto& [name, call] : entries) {
      SCOPED_TRACE(name);
      EXPECT_EQ(call(), LYRCOM_E_NOTINITIALIZED);
      // Read straight after each call, so that a description left by the entry before cannot stand
      // in for this one.
      const ThreadError error = TakeThreadError();
      EXPECT_EQ(error.source, u"CubeServer.LYRCubeServer.1");
      EXPECT_EQ(error.iid, IID_OF<ICLYRCubeServer>());
      EXPECT_EQ(error.description, description);
    }
  }
  EXPECT_TRUE(Logged("LYRCOM_C_CUBE_SERVER is not initialized."));  // the log keeps the process language
  // Refused calls must leave the caller's out pointers as null.
  EXPECT_EQ(admin, nullptr);
  EXPECT_EQ(out, nullptr);
}

TEST_F(CubeServerInitTest, RoleAndArgumentChecksComeBeforeAnyHostCall) {
  auto server = MakeComponent<CubeServerObject>();
  LONG role = 0;
  // The role can be read without Init, since it belongs to the class and not to a host.
  EXPECT_EQ(server->GetRole(&role), S_OK);
  EXPECT_EQ(role, 47);
  EXPECT_EQ(server->GetRole(nullptr), E_POINTER);
  EXPECT_EQ(server->InterfaceSupportsErrorInfo(IID_OF<ICLYRProcess>()), S_OK);
  // S_FALSE is a success code meaning no, so a FAILED check would not tell it from S_OK.
  EXPECT_EQ(server->InterfaceSupportsErrorInfo(IID_OF<ISupportErrorInfo>()), S_FALSE);
  // Empties the call log, so that the check at the end of the test covers just the refused Init
  // calls.
  host_.Calls().ClearLog();

  ZrResource::ScopedThreadLanguage german(kGerman);
  // One refusal produces two texts: the thread error follows the caller's German, while the log
  // record stays English.
  EXPECT_EQ(Native(server.Get())->Init(host_.Root(), 49, nullptr), LYRCOM_E_UNSUPPORTED_ROLE);
  const ThreadError error = TakeThreadError();
  EXPECT_EQ(error.iid, IID_OF<ILYRComponent>());
  EXPECT_EQ(error.source, u"CubeServer.LYRCubeServer.1");
  EXPECT_EQ(error.description, u"Rolle 49 wird nicht unterst\u00fctzt.");
  EXPECT_TRUE(Logged("Role 49 is not supported."));

  EXPECT_EQ(Native(server.Get())->Init(nullptr, 47, nullptr), E_INVALIDARG);
  ILYRComponent* automation = server.Get();
  // The automation form of Init takes its id as text, so parsing is one more step that can fail.
  // The next call passes a valid id, which leaves the null host as the reason.
  EXPECT_EQ(automation->Init(host_.Root(), 47, TestBstr(u"not a guid")), E_INVALIDARG);
  EXPECT_EQ(automation->Init(nullptr, 47, TestBstr(u"{55D6940A-B359-4297-B982-6802F5766EBD}")), E_INVALIDARG);
  EXPECT_TRUE(host_.Calls().Calls().empty());
}

TEST_F(CubeServerInitTest, InitialisationTakesTheKeyManagerStartsOneManagerAndTellsTheListener) {
  ScopedFakeManagerFactory factory;
  // The test keeps its own reference to each key manager. The pointers can therefore be compared
  // safely even after the globals have let go of the first one.
  KeyManager::KeyManager* first = MakeKeyManager('a');
  host_.Server()->SetKeyManager(first);
  auto server = MakeComponent<CubeServerObject>();
  ILYRComponent* automation = server.Get();
  ASSERT_EQ(automation->Init(host_.Root(), 47, nullptr), S_OK);
  EXPECT_EQ(HeldKeyManager(), first);
  const auto changes = host_.ChangeListener()->Changes();
  // Exactly one notice is expected, carrying the null id, operation 6 and time 0, so it names no
  // particular cube.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].cubeId, GUID_NULL);
  EXPECT_EQ(changes[0].operation, 6);
  EXPECT_EQ(changes[0].time, 0.0);

  // A second Init replaces the key manager and makes no second manager.
  KeyManager::KeyManager* second = MakeKeyManager('b');
  host_.Server()->SetKeyManager(second);
  EXPECT_EQ(automation->Init(host_.Root(), 47, nullptr), S_OK);
  EXPECT_EQ(HeldKeyManager(), second);
  // Still one manager after two Inits: a repeated Init renews the key manager but leaves the
  // running manager alone.
  EXPECT_EQ(factory.Created().size(), 1u);

  // A host without a key manager leaves the held one in place.
  host_.Server()->SetKeyManager(nullptr);
  // A missing key manager is logged but does not fail Init, so S_OK alone does not say that a new
  // one was taken.
  EXPECT_EQ(automation->Init(host_.Root(), 47, nullptr), S_OK);
  EXPECT_TRUE(Logged("Cube server: Fail to get key manager"));
  EXPECT_EQ(HeldKeyManager(), second);
  // Gives back the test's creation references; from here on only the globals' reference keeps the
  // second one alive.
  first->Release();
  second->Release();

  EXPECT_EQ(server->Uninit(), S_OK);
  EXPECT_EQ(factory.Created()[0]->CountOf("Uninit"), 1u);
  EXPECT_EQ(factory.Created()[0]->References(), 2);  // the factory's list and the copy asked
  // With the manager already gone, a further Uninit has nothing to do and still succeeds.
  EXPECT_EQ(server->Uninit(), S_OK);
}

TEST_F(CubeServerInitTest, AFailedManagerStartIsReportedAndShutDownBeforeTheNextTry) {
  // The manager's own code does not reach the caller: Init answers LYRCOM_E_NOTINITIALIZED, and
  // the failure itself is seen in the log.
  ScopedFakeManagerFactory factory({.init = KPL_CUBEMANANGER_NOT_INITIALIZED});
  auto server = MakeComponent<CubeServerObject>();
  EXPECT_EQ(Native(server.Get())->Init(host_.Root(), 47, nullptr), LYRCOM_E_NOTINITIALIZED);
  EXPECT_TRUE(Logged("Error while initializing CubeManager"));
  EXPECT_EQ(TakeThreadError().iid, IID_OF<ICLYRCubeServer>());
  ICLYRCubeAdmin* admin = nullptr;
  // A manager that failed to start must not be handed out, even though the object was created.
  EXPECT_EQ(server->GetCubeAdmin(&admin), LYRCOM_E_NOTINITIALIZED);

  // The failed manager cannot recover; the changed behaviour is for the one that the next Init has
  // made.
  factory.SetBehaviour({});
  EXPECT_EQ(Native(server.Get())->Init(host_.Root(), 47, nullptr), S_OK);
  // This copy holds a reference to each manager, so their counts can still be read after the
  // server has dropped them.
  const auto managers = factory.Created();
  ASSERT_EQ(managers.size(), 2u);
  // The failed manager received one Uninit although its Init never succeeded, so its clean-up must
  // cope with a partial start.
  EXPECT_EQ(managers[0]->CountOf("Uninit"), 1u);
  EXPECT_EQ(managers[0]->References(), 2);  // the factory's list and `managers`
  EXPECT_EQ(server->GetCubeAdmin(&admin), S_OK);
  server.Reset();  // destruction shuts the manager down
  EXPECT_EQ(managers[1]->CountOf("Uninit"), 1u);
  EXPECT_EQ(managers[1]->References(), 2);
}

// No fake factory is installed in this test, so the call takes the module's own path to a manager.
TEST_F(CubeServerInitTest, WithoutAnInstalledFactoryTheModuleMakesItsOwnManager) {
  ZrCOM::ComPtr<ICubeManager> manager;
  ASSERT_EQ(CreateCubeManager(manager.Receive()), S_OK);
  EXPECT_NE(manager.Get(), nullptr);
}

// The rows show the order inside Init. Without project settings or a server object no manager is
// made. The listener comes after the manager's start, so its absence makes Init return
// E_NOINTERFACE while the component is usable all the same.
TEST_F(CubeServerInitTest, HostFailuresEndInitialisationAndAMissingListenerGivesNoInterface) {
  struct Row {
    const char* name;
    std::string_view interfaceName;
    int32_t operation;
    bool nothing;
    HRESULT expected;
    bool initialised;
  } rows[] = {
      {"no project settings", ICLYRHost::kName, 4, false, E_ACCESSDENIED, false},
      {"project settings missing", ICLYRHost::kName, 4, true, E_UNEXPECTED, false},
      {"no server object", ICLYRProjectSettings::kName, 74, false, E_ACCESSDENIED, false},
      {"server object missing", ICLYRProjectSettings::kName, 74, true, E_UNEXPECTED, false},
      {"no change listener", ICLYRHost::kName, 14, false, E_NOINTERFACE, true},
      {"listener object missing", ICLYRChangeListenerComponent::kName, 9, true, E_NOINTERFACE, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedFakeManagerFactory factory;
    CubeHost::Host host;
    // There are two ways to fail: the host returns an error code, or it answers without giving an
    // object. An error on the way to the server object is passed on as E_ACCESSDENIED, while a
    // missing object becomes E_UNEXPECTED.
    if (row.nothing) {
      host.Calls().AnswerNothing(row.interfaceName, row.operation);
    } else {
      host.Calls().Fail(row.interfaceName, row.operation, E_ACCESSDENIED);
    }
    auto server = MakeComponent<CubeServerObject>();
    EXPECT_EQ(Native(server.Get())->Init(host.Root(), 47, nullptr), row.expected);
    ICLYRCubeAdmin* admin = nullptr;
    // Init's result alone does not tell whether the server works, so the test asks for the admin
    // object: both listener rows get it despite the failed Init.
    EXPECT_EQ(server->GetCubeAdmin(&admin), row.initialised ? S_OK : LYRCOM_E_NOTINITIALIZED);
    EXPECT_EQ(factory.Created().size(), row.initialised ? 1u : 0u);
  }
}

TEST_F(CubeServerInitTest, RefreshSettingsGoesToTheManager) {
  // S_FALSE differs from the usual S_OK, so seeing it come back proves that the manager's answer
  // is passed on unchanged.
  ScopedFakeManagerFactory factory({.refreshSettings = S_FALSE});
  auto server = MakeComponent<CubeServerObject>();
  ASSERT_EQ(Native(server.Get())->Init(host_.Root(), 47, nullptr), S_OK);
  EXPECT_EQ(server->RefreshSettings(nullptr, host_.ServerConfig()), S_FALSE);
  EXPECT_EQ(factory.Created()[0]->CountOf("RefreshSettings"), 1u);
}

TEST_F(CubeServerInitTest, NetworkServerAnswersAsAnUninitialisedServer) {
  auto server = MakeComponent<NetServerObject>();
  LONG role = 0;
  EXPECT_EQ(server->GetRole(&role), S_OK);
  EXPECT_EQ(role, 49);
  // The roles are mirrored: this class has role 49 and refuses 47, while the cube server has 47
  // and refuses 49.
  EXPECT_EQ(Native(server.Get())->Init(host_.Root(), 47, nullptr), LYRCOM_E_UNSUPPORTED_ROLE);
  ThreadError error = TakeThreadError();
  EXPECT_EQ(error.source, u"Test.LYRCubeNetServer.1");
  EXPECT_EQ(error.iid, IID_OF<ILYRComponent>());
  auto context = host_.MakeJob(nullptr);
  EXPECT_EQ(server->Process(nullptr, nullptr), E_POINTER);
  // No Init has succeeded, so a valid job meets the same refusal as on the cube server, but the
  // error names ILYRComponent as its interface.
  EXPECT_EQ(server->Process(nullptr, context.Get()), LYRCOM_E_NOTINITIALIZED);
  error = TakeThreadError();
  EXPECT_EQ(error.source, u"Test.LYRCubeNetServer.1");
  EXPECT_EQ(error.iid, IID_OF<ILYRComponent>());
  EXPECT_EQ(error.description, u"LYRCOM_C_CUBE_NETSERVER is not initialized.");
  EXPECT_EQ(server->InterfaceSupportsErrorInfo(IID_OF<ICLYRProcess>()), S_OK);
  EXPECT_EQ(server->InterfaceSupportsErrorInfo(IID_OF<ICLYRCubeServer>()), S_FALSE);
}

}  // namespace
