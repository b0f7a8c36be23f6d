// The report-definition utilities against the host stand-in's report
// instances, definitions, object source and property sets.
#include "CubeServer/cube/report_definition_utils.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CubeServer/include/host/locale_list.h"
#include "host/host.h"
#include "host/property_sets.h"
#include "platform/com/com_object.h"
#include "platform/comshared/cache_user_struct.h"
#include "platform/comshared/property_set_ids.h"
#include "tests/support/cube_info_sample.h"

namespace {

using CubeHost::Host;
using CubeHost::ReportDefinitionFields;
using CubeHost::ReportInstanceSpec;
using ZrCOM::ComPtr;

constexpr GUID kDefinitionId = ZrCOM::MakeGuid("D0000000-0000-0000-0000-000000000001");
constexpr GUID kVersionId = ZrCOM::MakeGuid("D0000000-0000-0000-0000-0000000000FF");
// No definition is ever added under this id, so loading it fails. It also serves as a starting
// value that shows whether an output was written.
constexpr GUID kUnknownId = ZrCOM::MakeGuid("D0000000-0000-0000-0000-00000000DEAD");

class ReportDefinitionUtilsTest : public ::testing::Test {
 protected:
  // Fills in the id, version id and name only where the test left them empty. A test that wants a
  // second definition beside the first has to give it an id of its own.
  ComPtr<CubeHost::ReportDefinition> AddDefinition(ReportDefinitionFields fields = {}) {
    if (fields.info.id == GUID_NULL) fields.info.id = kDefinitionId;
    if (fields.info.versionId == GUID_NULL) fields.info.versionId = kVersionId;
    if (fields.info.name.empty()) fields.info.name = u"Sales";
    return host_.AddDefinition(std::move(fields));
  }
  ComPtr<CubeHost::ReportInstance> Instance(ReportInstanceSpec spec = {}) {
    // A spec that names objects stays without a definition; any other gets kDefinitionId. An
    // instance with neither has to be made through host_ directly.
    if (spec.definitionId == GUID_NULL && spec.firstObjectName.empty()) spec.definitionId = kDefinitionId;
    return host_.MakeReportInstance(spec);
  }
  ReportInstanceSpec TwoObjects() {
    ReportInstanceSpec spec;
    spec.firstObjectName = u"Left";
    spec.secondObjectName = u"Right";
    return spec;
  }
  // The object source that the functions taking an id load their definitions from.
  ICLYRObjectSource* Source() { return host_.Objects(); }
  // The definition as the module sees it.
  ICLYRReportDefinition* Definition(CubeHost::ReportDefinition* definition) { return definition; }
  // Puts the value as it is, whatever its type, so tests can store one the setting does not
  // accept.
  static void PutTuning(CubeHost::ReportDefinition& definition, const ZrCOM::Variant& value) {
    definition.Properties().Put(ZrCOMShared::gID_TuningSelectPropertySet, ZrCOMShared::kCubeUpgradeTuningProperty,
                                value);
  }

  Host host_;
};

TEST_F(ReportDefinitionUtilsTest, DefinitionIdsComeFromTheDefinitionsObjectInformation) {
  AddDefinition();
  // Both outputs start at an id that no answer can give, so a value that was never written would
  // be noticed.
  GUID id = kUnknownId;
  GUID version = kUnknownId;
  ASSERT_EQ(GetDefinitionIds(Instance().Get(), &id, &version), S_OK);
  EXPECT_EQ(id, kDefinitionId);
  EXPECT_EQ(version, kVersionId);

  // A report on two objects has no definition ids.
  ASSERT_EQ(GetDefinitionIds(Instance(TwoObjects()).Get(), &id, &version), S_OK);
  EXPECT_EQ(id, GUID_NULL);
  EXPECT_EQ(version, GUID_NULL);

  EXPECT_EQ(GetDefinitionIds(nullptr, &id, &version), E_INVALIDARG);
  ReportInstanceSpec none;
  // Made without the helper, which would have filled in kDefinitionId.
  auto withoutDefinition = host_.MakeReportInstance(none);
  EXPECT_EQ(GetDefinitionIds(withoutDefinition.Get(), &id, &version), kReportDefinitionMissing);

  // A definition that answers no object information is no error either: the call succeeds with a
  // null id.
  host_.Calls().AnswerNothing(ICLYRReportDefinition::kName, 7);
  ASSERT_EQ(GetDefinitionIds(Instance().Get(), &id, &version), S_OK);
  EXPECT_EQ(id, GUID_NULL);
  host_.Calls().ClearFailures();

  // The codes of both calls to the report instance must come back unchanged, as must the code of
  // the object information further down.
  for (int operation : {83, 70}) {
    host_.Calls().Fail(ICLYRReportInstance::kName, operation, E_ACCESSDENIED);
    EXPECT_EQ(GetDefinitionIds(Instance().Get(), &id, &version), E_ACCESSDENIED) << operation;
    host_.Calls().ClearFailures();
  }
  host_.Calls().Fail(ICLYRObjectInfo::kName, 36, E_ACCESSDENIED);
  EXPECT_EQ(GetDefinitionIds(Instance().Get(), &id, &version), E_ACCESSDENIED);
}

TEST_F(ReportDefinitionUtilsTest, TheReportNameIsTheDefinitionsOrBothObjectsJoined) {
  ReportDefinitionFields fields;
  // Only 1036 has a name of its own. Asking for 1033 falls back to the definition's plain name,
  // Sales.
  fields.info.localeNames = {{1036, u"Ventes"}};
  AddDefinition(fields);
  std::u16string name = u"before";
  ASSERT_EQ(GetCubeReportName(Instance().Get(), name, 1036), S_OK);
  EXPECT_EQ(name, u"Ventes");
  ASSERT_EQ(GetCubeReportName(Instance().Get(), name, 1033), S_OK);
  EXPECT_EQ(name, u"Sales");
  ASSERT_EQ(GetCubeReportName(Instance(TwoObjects()).Get(), name, 1033), S_OK);
  EXPECT_EQ(name, u"Left+Right");

  struct Case {
    const char* what;
    std::string_view interfaceName;
    int operation;
    bool nothing;  // answers no object instead of failing
    HRESULT expected;
  };
  // Two of the rows answer no object and still succeed; the others pass on the code of the failed
  // call. In all of them the name keeps its old text, so a caller can set a fallback name before
  // the call.
  const Case cases[] = {
      {"no object information", ICLYRReportDefinition::kName, 7, true, S_OK},
      {"no names object", ICLYRObjectInfo::kName, 87, true, S_OK},
      {"the flag answers S_FALSE", ICLYRReportInstance::kName, 83, false, S_FALSE},
      {"the definition object fails", ICLYRReportInstance::kName, 70, false, E_ACCESSDENIED},
      {"the name fails", ICLYRNames::kName, 3, false, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row must meet only its own failure, so the one set by the row before is removed first.
    host_.Calls().ClearFailures();
    if (c.nothing) {
      host_.Calls().AnswerNothing(c.interfaceName, c.operation);
    } else {
      host_.Calls().Fail(c.interfaceName, c.operation, c.expected == S_OK ? E_FAIL : c.expected);
    }
    // Set again for each row, since the check below is that the text has not been touched.
    name = u"before";
    EXPECT_EQ(GetCubeReportName(Instance().Get(), name, 1033), c.expected);
    EXPECT_EQ(name, u"before");
  }

  host_.Calls().ClearFailures();
  host_.Calls().Fail(ICLYRReportInstance::kName, 71, E_ACCESSDENIED);
  name = u"before";
  // When this call fails, no half of the joined name may reach the caller: the output is still the
  // old text, not Left or Left+.
  EXPECT_EQ(GetCubeReportName(Instance(TwoObjects()).Get(), name, 1033), E_ACCESSDENIED);
  EXPECT_EQ(name, u"before");
}

// A definition with its own locale list, whose entries may leave the id
// they are asked for untouched.
class OwnLocales : public ICLYRReportDefinition, public ICLYRLocaleList, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRReportDefinition, ICLYRLocaleList>;

  // An entry that can succeed without writing its output, which is how the test reaches the value
  // 127.
  class Entry : public ICLYRLocaleEntry, public CComObjectRootEx_NoLock {
   public:
    using InterfaceMap = ZrCOM::InterfaceMap<ICLYRLocaleEntry>;
    std::optional<LONG> locale;  // none: left untouched
    HRESULT GetLocaleId(LONG* out) override {
      if (locale) *out = *locale;
      return S_OK;
    }
  };

  std::vector<ComPtr<Entry>> entries;
  void Add(std::optional<LONG> locale) {
    // The new object starts with a count of 0, and the pointer put in the list takes the first
    // reference. The raw pointer must not be released here.
    auto* entry = new CComObjectNoLock<Entry>();
    entry->locale = locale;
    entries.emplace_back(entry);
  }

  // Answering false sends the collecting code to this object's own list instead of the project's.
  HRESULT UsesProjectLocales(VARIANT_BOOL* project) override {
    *project = VARIANT_FALSE;
    return S_OK;
  }
  // The definition is its own locale list. It adds a reference before handing itself out, as the
  // caller will release what it gets.
  HRESULT GetLocaleList(ICLYRLocaleList** list) override {
    *list = this;
    (*list)->AddRef();
    return S_OK;
  }
  // Entries are counted from 1, so index 1 is element 0, and each is handed out with a reference
  // for the caller.
  HRESULT GetEntry(LONG index, ICLYRLocaleEntry** entry) override {
    *entry = entries.at(static_cast<size_t>(index - 1)).Get();
    (*entry)->AddRef();
    return S_OK;
  }
  HRESULT GetCount(LONG* count) override {
    *count = static_cast<LONG>(entries.size());
    return S_OK;
  }
  // Not implemented, and the test with this class still succeeds: with entries in the own list, no
  // default entry is needed from it.
  HRESULT GetDefaultEntry(ICLYRLocaleEntry**) override { return E_NOTIMPL; }

  // The rest of the interface fails on purpose, so collecting the locales cannot come to rely on
  // these methods unnoticed.
  HRESULT GetObjectInfo(ICLYRObjectInfo**) override { return E_NOTIMPL; }
  HRESULT GetKind(LONG*) override { return E_NOTIMPL; }
  HRESULT GetSecondObject(IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetFlagWord(LONG*) override { return E_NOTIMPL; }
  HRESULT IsLocaleDependent(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT SetStoredDefinitionId(REFGUID) override { return E_NOTIMPL; }
  HRESULT GetItemHolder(IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetState(LONG*) override { return E_NOTIMPL; }
  HRESULT GetPublishMode(LONG*) override { return E_NOTIMPL; }
  HRESULT GetTemplateUnitCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetTemplateUnit(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetTemplateUnitType(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetBaseDefinition(ICLYRReportDefinition**) override { return E_NOTIMPL; }
  HRESULT GetDefinitionText(BSTR*) override { return E_NOTIMPL; }
};

TEST_F(ReportDefinitionUtilsTest, LocalesComeFromTheProjectOrTheDefinition) {
  // The stand-in project's list holds 1033; its default entry is 1033 too.
  ReportDefinitionFields fromProject;
  auto projectDefinition = AddDefinition(fromProject);
  // Holds 5 beforehand to show that the function adds to the set and does not empty it.
  std::set<int32_t> locales = {5};
  ASSERT_EQ(CollectDefinitionLocales(Instance().Get(), Definition(projectDefinition.Get()), locales), S_OK);
  EXPECT_EQ(locales, (std::set<int32_t>{5, 1033}));

  ReportDefinitionFields own;
  // Another id, so this definition is added beside the first one. Instance() still refers to
  // kDefinitionId; the definition whose locales are collected is the second argument.
  own.info.id = ZrCOM::MakeGuid("D0000000-0000-0000-0000-000000000002");
  own.usesProjectLocales = false;
  own.locales = {1036, 2052};
  auto ownDefinition = AddDefinition(own);
  locales.clear();
  ASSERT_EQ(CollectDefinitionLocales(Instance().Get(), Definition(ownDefinition.Get()), locales), S_OK);
  EXPECT_EQ(locales, (std::set<int32_t>{1036, 2052}));

  // An empty own list: the project's default entry.
  own.info.id = ZrCOM::MakeGuid("D0000000-0000-0000-0000-000000000003");
  // Still set not to use the project's locales, but with nothing in its own list.
  own.locales.clear();
  auto emptyDefinition = AddDefinition(own);
  locales.clear();
  ASSERT_EQ(CollectDefinitionLocales(Instance().Get(), Definition(emptyDefinition.Get()), locales), S_OK);
  EXPECT_EQ(locales, (std::set<int32_t>{1033}));
  // The project's default entry is reached through the report instance, so without this answer an
  // empty own list ends in E_NOINTERFACE.
  host_.Calls().AnswerNothing(ICLYRReportInstance::kName, 13);
  EXPECT_EQ(CollectDefinitionLocales(Instance().Get(), Definition(emptyDefinition.Get()), locales), E_NOINTERFACE);
  host_.Calls().ClearFailures();

  host_.Calls().Fail(ICLYRReportDefinition::kName, 56, E_ACCESSDENIED);
  EXPECT_EQ(CollectDefinitionLocales(Instance().Get(), Definition(ownDefinition.Get()), locales), E_ACCESSDENIED);
  host_.Calls().ClearFailures();

  // Ids of 0 and below are left out; an entry that gives none counts as 127.
  auto* fake = new CComObjectNoLock<OwnLocales>();
  // Takes the first reference, which keeps the object alive to the end of the test while fake is
  // used to fill it.
  ComPtr<ICLYRReportDefinition> held(fake);
  // Of the four entries, 0 and -4 are dropped, the one without an id becomes 127 and 3082 is kept,
  // giving 127 and 3082.
  fake->Add(0);
  fake->Add(-4);
  fake->Add(std::nullopt);
  fake->Add(3082);
  locales.clear();
  ASSERT_EQ(CollectDefinitionLocales(Instance().Get(), held.Get(), locales), S_OK);
  EXPECT_EQ(locales, (std::set<int32_t>{127, 3082}));
}

TEST_F(ReportDefinitionUtilsTest, TheLevelOneKeyOfACubeInfoHoldsItsLocalesAndConnections) {
  auto info = cube_info_test::NewCubeInfo();
  const ZrCOMShared::CubeInfoRecord sample = cube_info_test::SampleRecord();
  info->SetRecord(sample);
  // The 1 must survive, as the locales of the record are added to those already in the set.
  std::set<int32_t> locales = {1};
  ZrCOMShared::CacheUserStruct user;
  // The user structure is treated differently from the set: this name must be gone afterwards,
  // with the record's connections in its place.
  user.put_WHLoginName(u"replaced");
  ASSERT_EQ(GetL1KeyFromCubeInfo(info.Get(), locales, user), S_OK);
  EXPECT_EQ(locales, (std::set<int32_t>{1, 1033, 1036, 2052}));
  EXPECT_EQ(user.DBConnectionIDs(), sample.user.DBConnectionIDs());
  std::u16string warehouse;
  user.get_WHLoginName(warehouse);
  EXPECT_EQ(warehouse, u"");
  EXPECT_EQ(GetL1KeyFromCubeInfo(nullptr, locales, user), E_POINTER);
}

TEST_F(ReportDefinitionUtilsTest, LocaleDependenceAndTheFlag100Tests) {
  ReportDefinitionFields fields;
  fields.localeDependent = true;
  // 0x1FF includes bit 0x100. The 0xFF used further down has all the bits below it but not that
  // one, so only the right mask passes both checks.
  fields.flagWord = 0x1FF;
  auto dependent = AddDefinition(fields);
  EXPECT_TRUE(IsDefinitionLocaleDependent(Definition(dependent.Get()), 1));
  EXPECT_TRUE(IsDefinitionLocaleDependentById(Source(), kDefinitionId, 2));
  EXPECT_TRUE(DefinitionHasFlag100(Definition(dependent.Get())));
  EXPECT_TRUE(DefinitionHasFlag100ById(Source(), kDefinitionId));
  EXPECT_TRUE(ReportInstanceDefinitionHasFlag100(Instance().Get()));
  const auto loads = host_.Calls().CallsOf(ICLYRObjectSource::kName, 13);
  ASSERT_FALSE(loads.empty());
  // The load by id has to pass 3 and 3 to the object source. The check of the tuning property,
  // tested last, passes 3 and 32.
  EXPECT_NE(loads.back().arguments.find(", 3, 3,"), std::string::npos) << loads.back().arguments;

  // Mode 2: a definition with a second object is not locale dependent, and
  // its own answer is not asked for.
  fields.info.id = ZrCOM::MakeGuid("D0000000-0000-0000-0000-000000000004");
  // Any object will do here, since only the presence of a second object counts.
  fields.secondObject = ComPtr<IUnknown>(Source());
  fields.flagWord = 0xFF;
  auto withSecond = AddDefinition(fields);
  // The log already has calls from the first definition. It is emptied so that the count of 0
  // below speaks for the mode 2 call alone.
  host_.Calls().ClearLog();
  EXPECT_FALSE(IsDefinitionLocaleDependent(Definition(withSecond.Get()), 2));
  EXPECT_EQ(host_.Calls().CountOf(ICLYRReportDefinition::kName, 59), 0u);
  // The same definition gives true in mode 3, so the second object matters only in mode 2.
  EXPECT_TRUE(IsDefinitionLocaleDependent(Definition(withSecond.Get()), 3));
  EXPECT_FALSE(DefinitionHasFlag100(Definition(withSecond.Get())));

  // Anything missing or failing answers false.
  EXPECT_FALSE(IsDefinitionLocaleDependent(nullptr, 1));
  EXPECT_FALSE(IsDefinitionLocaleDependentById(nullptr, kDefinitionId, 1));
  EXPECT_FALSE(IsDefinitionLocaleDependentById(Source(), kUnknownId, 1));
  EXPECT_FALSE(DefinitionHasFlag100(nullptr));
  EXPECT_FALSE(DefinitionHasFlag100ById(Source(), kUnknownId));
  EXPECT_FALSE(ReportInstanceDefinitionHasFlag100(nullptr));
  // Both failures hit calls that answered true for this same definition earlier in the test, so
  // the false now comes from the failure.
  host_.Calls().Fail(ICLYRReportDefinition::kName, 39);
  EXPECT_FALSE(DefinitionHasFlag100(Definition(dependent.Get())));
  host_.Calls().Fail(ICLYRReportDefinition::kName, 59);
  EXPECT_FALSE(IsDefinitionLocaleDependent(Definition(dependent.Get()), 1));
}

TEST_F(ReportDefinitionUtilsTest, TheTuningSettingIsTheIntegerPropertyOrNotSet) {
  auto definition = AddDefinition();
  ICLYRObjectInfo* info = definition.Get();
  struct Case {
    const char* what;
    ZrCOM::Variant value;  // VT_EMPTY: not put (the first case only)
    LONG expected;
    HRESULT result;
  };
  // The order matters. The first row needs a definition without the property, and once a later row
  // has put it, it stays. A VT_I2 value of 1 is found, hence S_OK, but it is not converted and
  // reads as not set.
  const Case cases[] = {
      {"not set", ZrCOM::Variant(), kTuningSettingNotSet, S_FALSE},
      {"VT_I4", ZrCOM::Variant(int32_t{1}), 1, S_OK},
      {"VT_I2", ZrCOM::Variant(int16_t{1}), kTuningSettingNotSet, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value.Type() != VT_EMPTY) PutTuning(*definition.Get(), c.value);
    // A number that none of the rows expects, so an output left unwritten would fail the check.
    LONG value = 99;
    EXPECT_EQ(GetCubeUpgradeTuningSetting(info, &value), c.result);
    EXPECT_EQ(value, c.expected);
  }

  PutTuning(*definition.Get(), ZrCOM::Variant(int32_t{1}));
  LONG value = 99;
  host_.Calls().Fail(ICLYRPropertySets::kName, 13, E_ACCESSDENIED);
  EXPECT_EQ(GetCubeUpgradeTuningSetting(info, &value), E_ACCESSDENIED);
  // On failure the output is 0, not the 99 from before and not the constant for a setting that is
  // not set.
  EXPECT_EQ(value, 0);
  host_.Calls().ClearFailures();
  host_.Calls().AnswerNothing(ICLYRObjectInfo::kName, 29);
  value = 99;
  EXPECT_EQ(GetCubeUpgradeTuningSetting(info, &value), E_NOINTERFACE);
  EXPECT_EQ(value, 0);
  // Without an output there is nowhere to put even the 0, so the null pointer is refused.
  EXPECT_EQ(GetCubeUpgradeTuningSetting(info, nullptr), E_POINTER);
}

TEST_F(ReportDefinitionUtilsTest, CheckingTheTuningPropertyNeedsItsOutPointers) {
  auto definition = AddDefinition();
  PutTuning(*definition.Get(), ZrCOM::Variant(int32_t{1}));
  ICLYRReportDefinition* def = Definition(definition.Get());
  LONG fromSource = 99;
  LONG fromDefinition = 99;
  // Says which of the four pointers are passed; the others are null.
  struct Case {
    bool source;
    bool definition;
    bool sourceOut;
    bool definitionOut;
    HRESULT expected;
  };
  // At least one of source and definition is needed, and each one given needs its own output. With
  // both given and only one output, the call is refused; with a source alone, the definition's
  // output may be null.
  const Case cases[] = {
      {false, false, false, false, E_POINTER}, {false, false, true, true, E_POINTER},
      {false, true, true, false, E_POINTER},   {false, true, false, true, S_OK},
      {true, false, false, true, E_POINTER},   {true, false, true, false, S_OK},
      {true, true, true, false, E_POINTER},    {true, true, false, true, E_POINTER},
      {true, true, true, true, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << c.definition << c.sourceOut << c.definitionOut);
    // Reset for every row, because the refused rows check that both numbers are still 99.
    fromSource = 99;
    fromDefinition = 99;
    EXPECT_EQ(CheckCubeUpgradeTuningProperty(c.source ? Source() : nullptr, c.definition ? def : nullptr,
                                             kDefinitionId, c.sourceOut ? &fromSource : nullptr,
                                             c.definitionOut ? &fromDefinition : nullptr),
              c.expected);
    if (c.expected == S_OK) {
      if (c.sourceOut) {
        EXPECT_EQ(fromSource, 1);
      }
      if (c.definitionOut) {
        EXPECT_EQ(fromDefinition, c.definition ? 1 : 0);
      }
    } else {
      // The pointers are checked before anything is written, so a refused call changes neither
      // output, not even to 0.
      EXPECT_EQ(fromSource, 99);
      EXPECT_EQ(fromDefinition, 99);
    }
  }

  // A definition that cannot be loaded by id: the load's failure.
  EXPECT_EQ(CheckCubeUpgradeTuningProperty(Source(), nullptr, kUnknownId, &fromSource, nullptr),
            kObjectSourceNotFound);
  // Here the pointers were valid and the load itself failed, so the output has been set to 0,
  // unlike in the refused rows above.
  EXPECT_EQ(fromSource, 0);
  const auto loads = host_.Calls().CallsOf(ICLYRObjectSource::kName, 13);
  ASSERT_FALSE(loads.empty());
  // The load made by this check passes 3 and 32, where the test for flag 0x100 passes 3 and 3.
  EXPECT_NE(loads.back().arguments.find(", 3, 32,"), std::string::npos) << loads.back().arguments;
}

}  // namespace
