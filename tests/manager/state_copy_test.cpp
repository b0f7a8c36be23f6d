// Copying a cube's report instance into the one a request is answered with:
// which report objects each copy mode takes, what the state copy moves (and
// what it leaves alone when the dimension map is empty), the elements the
// copied map names, the second data object, a refused memory contract, and
// the test for personalised attributes.
#include <gtest/gtest.h>

#include <vector>

#include "CubeServer/include/host/report_data.h"
#include "CubeServer/include/host/report_state_objects.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "host/object_collection.h"
#include "host/report_definition.h"
#include "platform/contract/memory_contract.h"
#include "platform/serialization/com_block_stream.h"
#include "tests/support/cube_inst_report_instance.h"
#include "tests/support/manager_fixture.h"

namespace {

namespace Value = ReportObjectValue;
using CubeHost::DimensionMapContent;
using CubeHost::ReportInstanceSpec;
using CubeHost::ReportObjectSpec;

// Both UpdateState and UpdateState2 answer this code when the memory contract is refused. It is
// spelled out here, so a change of the code on the manager's side fails the test.
constexpr HRESULT kStateCopyOutOfMemory = MakeHResult(0x800644FDu);
constexpr GUID kUnit = ZrCOM::MakeGuid("2C4E6A81-93B5-4D7F-A1C3-E5F7092B4D6F");
constexpr GUID kCubeId = ZrCOM::MakeGuid("3D5F7B92-A4C6-4E80-B2D4-F608A13C5E70");

// The host makes the report instances and logs the calls made on them; the manager runs the
// copies. The manager is declared last, so it is released before the host goes away.
class StateCopyTest : public ::testing::Test {
 protected:
  StateCopyTest() : host_(ManagerTest::MakeHost({})), manager_(ManagerTest::MakeManager()) {}

  ZrCOM::ComPtr<CubeHost::ReportInstance> Instance(ReportInstanceSpec spec) { return host_->MakeReportInstance(spec); }
  // A cube's instance with data, two state values and a job cube instance id.
  ZrCOM::ComPtr<CubeHost::ReportInstance> Cube(DimensionMapContent map = {}) {
    // The map defaults to empty, which is the case that the copy treats apart. The state values 11
    // and 12 differ from each other and from the 0 of a fresh target, so swapped or uncopied
    // values show up.
    ReportInstanceSpec spec;
    spec.dataRows = 64;
    spec.seed = 7;
    spec.stateValues[0] = 11;
    spec.stateValues[1] = 12;
    spec.cubeInstanceId = kCubeId;
    spec.dimensionMap = std::move(map);
    return Instance(spec);
  }
  // The log also holds calls from setting up instances, so a test calls ClearLog after making them
  // and before the copy it wants to count.
  size_t CallsOf(std::string_view interfaceName, int32_t operation) const {
    return host_->Calls().CountOf(interfaceName, operation);
  }

  std::unique_ptr<CubeHost::Host> host_;
  ZrCOM::ComPtr<ManagerTest::InspectedManager> manager_;
};

// Gives the types in the holder's order. An object that lacks ICLYRReportObject, or whose type
// cannot be read, is left out without an error, so a shorter list can also mean that.
std::vector<LONG> TypesOf(CubeHost::ReportInstance& instance) {
  std::vector<LONG> types;
  for (const auto& object : instance.ObjectHolder().Objects()) {
    ZrCOM::ComPtr<ICLYRReportObject> described;
    LONG type = 0;
    if (SUCCEEDED(object.As(&described)) && described && SUCCEEDED(described->GetObjectType(&type))) {
      types.push_back(type);
    }
  }
  return types;
}

TEST_F(StateCopyTest, EachCopyModeTakesItsReportObjects) {
  // The two report objects differ only in their flag, so a refresh can tell them apart. With mode
  // 2 the types {1, 1, 23, 5} become {1, 23, 5} there: the unflagged report object is dropped,
  // while the cube object and the type 5 object pass with flag 0.
  const std::vector<ReportObjectSpec> objects = {
      {Value::kTypeReport, 0}, {Value::kTypeReport, Value::kFlagKeptByRefresh}, {Value::kTypeCubeObject, 0}, {5, 0}};
  const struct {
    const char* name;
    LONG mode;
    LONG targetType;
    std::vector<LONG> copied;
  } rows[] = {
      {"mode 1 copies nothing", 1, ReportInstanceValue::kExecutionView, {}},
      {"mode 2 copies every object", 2, ReportInstanceValue::kExecutionView, {1, 1, 23, 5}},
      {"mode 2 into a refresh skips unflagged report objects", 2, ReportInstanceValue::kExecutionIncrementalRefresh,
       {1, 23, 5}},
      {"mode 4 copies the cube objects", 4, ReportInstanceValue::kExecutionIncrementalRefresh, {23}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReportInstanceSpec source;
    source.reportObjects = objects;
    ReportInstanceSpec target;
    // The execution type is set on the target alone, because the choice of objects depends on the
    // instance that receives them.
    target.executionType = row.targetType;
    auto from = Instance(source);
    auto to = Instance(target);
    // S_OK is expected of mode 1 as well: copying nothing is no failure.
    EXPECT_EQ(manager_->hCopyRIObjects(from.Get(), to.Get(), row.mode), S_OK);
    EXPECT_EQ(TypesOf(*to.Get()), row.copied);
    // The source still lists its four objects after the copy, so nothing is moved out of the cube.
    EXPECT_EQ(TypesOf(*from.Get()).size(), objects.size());
  }
}

TEST_F(StateCopyTest, TheFirstFailedAddEndsTheCopyWithItsCode) {
  ReportInstanceSpec source;
  source.reportObjects = {{Value::kTypeCubeObject, 0}, {Value::kTypeCubeObject, 0}};
  auto from = Instance(source);
  auto to = Instance({});
  // The failure hits the second add: the first cube object goes in, and the second is refused with
  // E_ACCESSDENIED.
  host_->Calls().Fail(ICLYRReportObjectHolder::kName, kUnpositionedBase + 1, E_ACCESSDENIED, 1);
  EXPECT_EQ(manager_->CopyReportObjects(from.Get(), to.Get(), 4), E_ACCESSDENIED);
  // The object added before the failure stays. There is no rollback, so a caller that gets an
  // error holds a partly filled target.
  EXPECT_EQ(TypesOf(*to.Get()).size(), 1u);
}

TEST_F(StateCopyTest, AnEmptyDimensionMapCopiesOnlyTheDataAndTheStateValues) {
  auto cube = Cube();
  auto target = Instance({});
  host_->Calls().ClearLog();
  ASSERT_EQ(RI::UpdateState(manager_.Get(), cube.Get(), target.Get(), 4), S_OK);

  ASSERT_TRUE(target->Table());
  EXPECT_EQ(target->Table()->ByteCount(), cube->Table()->ByteCount());
  // The same byte count in a different object: the target receives a table of its own and does not
  // share the cube's.
  EXPECT_NE(target->Table().get(), cube->Table().get());
  EXPECT_EQ(target->StateValues(), std::make_pair(LONG{11}, LONG{12}));
  EXPECT_EQ(target->CubeInstanceId(), kCubeId);
  EXPECT_TRUE(target->DimensionMapObject().Content().empty());
  // With an empty map the copy skips the stream altogether, instead of saving and loading a map
  // with nothing in it.
  EXPECT_EQ(CallsOf(ICLYRDimensionMap::kName, kUnpositionedBase + 2), 0u);  // Save
  EXPECT_EQ(CallsOf(ICLYRDimensionMap::kName, kUnpositionedBase + 3), 0u);  // Load
  // The target's values alone would not reveal a second call or other arguments, so the log is
  // checked for exactly one call with these.
  const auto state = host_->Calls().CallsOf(ICLYRReportInstance::kName, kUnpositionedBase + 18);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].arguments, "2048, 2, 0");
}

TEST_F(StateCopyTest, ARefusedMemoryContractFailsBeforeTheTargetChanges) {
  // One element without sub-ids is enough to make the map non-empty, and so to make the copy need
  // a stream.
  const DimensionMapContent map = {{kUnit, {{1, {}}}}};
  auto cube = Cube(map);
  auto target = Instance({});
  host_->Calls().ClearLog();
  // Holds until the end of the test, so all the copies below run under it.
  ZrContractMgr::ScopedRefusal refusal;
  EXPECT_EQ(RI::UpdateState(manager_.Get(), cube.Get(), target.Get(), 4), kStateCopyOutOfMemory);
  // Uses the same target as the call before, so the checks that follow cover both failed copies.
  EXPECT_EQ(RI::UpdateState2(manager_.Get(), cube.Get(), target.Get()), kStateCopyOutOfMemory);
  // Not even the table has arrived, though only the map needs the stream: the refusal must come
  // before the first write to the target. A copy that moved the data first would leave the request
  // with new rows and an old map.
  EXPECT_FALSE(target->Table());
  EXPECT_TRUE(target->DimensionMapObject().Content().empty());
  EXPECT_EQ(target->StateValues(), std::make_pair(LONG{0}, LONG{0}));
  EXPECT_EQ(CallsOf(ICLYRReportInstance::kName, kUnpositionedBase + 18), 0u);

  // A map with nothing in it needs no stream, so the refusal does not fail it.
  auto empty = Cube();
  EXPECT_EQ(RI::UpdateState2(manager_.Get(), empty.Get(), target.Get()), S_OK);
}

TEST_F(StateCopyTest, TheDimensionMapCopyMovesTheMapAlone) {
  // Element 1 carries sub-ids and element 2 none; comparing the whole content shows that the
  // element with an empty list is kept too.
  const DimensionMapContent map = {{kUnit, {{1, {10, 11}}, {2, {}}}}};
  auto cube = Cube(map);
  auto target = Instance({});
  EXPECT_EQ(RI::UpdateState2(manager_.Get(), cube.Get(), target.Get()), S_OK);
  EXPECT_EQ(target->DimensionMapObject().Content(), map);
  // The cube has 64 rows and the state values 11 and 12, yet none of that crosses: UpdateState2 is
  // the map part of the copy without the rest.
  EXPECT_FALSE(target->Table());
  EXPECT_EQ(target->StateValues(), std::make_pair(LONG{0}, LONG{0}));

  auto empty = Cube();
  auto untouched = Instance({});
  // Drops the Load logged by the first copy, which would otherwise spoil the zero count below.
  host_->Calls().ClearLog();
  EXPECT_EQ(RI::UpdateState2(manager_.Get(), empty.Get(), untouched.Get()), S_OK);
  EXPECT_EQ(CallsOf(ICLYRDimensionMap::kName, kUnpositionedBase + 3), 0u);
}

// --- the elements the copied map names, and the second data object --------

// One element of a unit: what the copy did to it.
struct ElementLog {
  int clears = 0;
  // The ids added since the last Clear, in the order they came.
  std::vector<LONG> subIds;
};
using UnitLog = std::map<LONG, ElementLog>;

// Writes to a log entry owned by someone else, which must outlive the element. Entries of a
// std::map stay in place while others are added, so the reference holds when further elements are
// fetched.
class LoggedElement : public CubeHost::HostObject<ICLYRElement> {
 public:
  explicit LoggedElement(ElementLog& log) : log_(log) {}
  HRESULT Clear() override {
    ++log_.clears;
    log_.subIds.clear();
    return S_OK;
  }
  HRESULT AddSubId(LONG subId) override {
    log_.subIds.push_back(subId);
    return S_OK;
  }

 private:
  ElementLog& log_;
};

// Plays the unit and its element collection in one object, so GetElements hands out the unit
// itself.
class LoggedUnit : public CubeHost::HostObject<ICLYRUnitElements, ICLYRElementCollection> {
 public:
  explicit LoggedUnit(UnitLog& log) : log_(log) {}
  HRESULT GetElements(ICLYRElementCollection** elements) override {
    *elements = this;
    // The caller releases what it receives, so a reference is taken for it; without this the unit
    // could be destroyed while still in use.
    AddRef();
    return S_OK;
  }
  // Looking up the id creates its log entry, so an element that is fetched but never refilled
  // still appears, with 0 clears. Detach passes the new object's reference to the caller.
  HRESULT GetElement(LONG elementId, ICLYRElement** element) override {
    *element = CubeHost::MakeHostObject<LoggedElement>(log_[elementId]).Detach();
    return S_OK;
  }

 private:
  UnitLog& log_;
};

// The report data of the host's instance, which also gives its units.
class DataWithUnits : public CubeHost::HostObject<ICLYRReportData, ICLYRReportDataUnits> {
 public:
  DataWithUnits(ZrCOM::ComPtr<ICLYRReportData> inner, UnitLog& log) : inner_(std::move(inner)), log_(log) {}
  // These four calls go straight to the host's own data, so the table copy works as it does
  // without the wrapper.
  HRESULT GetTable(ICLYRReportTable** table) override { return inner_->GetTable(table); }
  HRESULT FreeIndexMemory(LONGLONG bytes, LONGLONG* freed) override { return inner_->FreeIndexMemory(bytes, freed); }
  HRESULT Save(ICLYRWriteBlockStream* stream) override { return inner_->Save(stream); }
  HRESULT Load(ICLYRReadBlockStream* stream) override { return inner_->Load(stream); }
  // Answers for the one unit the test's map names and the one fetch mode; a request with another
  // id or mode gets E_INVALIDARG and leaves no log. The cast picks one of the two interfaces by
  // which the unit could be turned into an IUnknown.
  HRESULT GetUnit(REFGUID unitId, LONG mode, IUnknown** unit) override {
    if (unitId != kUnit || mode != Value::kUnitFetchMode) return E_INVALIDARG;
    *unit = static_cast<ICLYRUnitElements*>(CubeHost::MakeHostObject<LoggedUnit>(log_).Detach());
    return S_OK;
  }

 private:
  ZrCOM::ComPtr<ICLYRReportData> inner_;
  UnitLog& log_;
};

// A second data object holding one number.
class NumberObject : public CubeHost::HostObject<ICLYRStreamObject> {
 public:
  // Starts at 0 by default, so a number other than 0 in a new holder must have been loaded.
  explicit NumberObject(LONG number = 0) : number_(number) {}
  // Save and Load handle the same single integer and must stay in step, or the round trip through
  // the stream breaks.
  HRESULT Save(ICLYRWriteBlockStream* stream) override { return stream->WriteInt(number_); }
  HRESULT Load(ICLYRReadBlockStream* stream) override { return stream->ReadInt(&number_); }
  LONG Number() const { return number_; }

 private:
  LONG number_;
};

class NumberHolder : public CubeHost::HostObject<ICLYRSecondDataHolder> {
 public:
  HRESULT GetInnerObject(IUnknown** inner) override {
    *inner = inner_.Get();
    (*inner)->AddRef();
    return S_OK;
  }

 private:
  ZrCOM::ComPtr<NumberObject> inner_ = CubeHost::MakeHostObject<NumberObject>();
};

// Makes a new holder on each call. QueryInterface takes the caller's reference before the
// temporary pointer drops its own, and if the interface is refused the holder is freed.
HRESULT MakeNumberHolder(REFIID iid, void** object) {
  return CubeHost::MakeHostObject<NumberHolder>()->QueryInterface(iid, object);
}

// The instance of a request: its data gives units, and it keeps the inner
// object it is given.
class RequestWithUnits : public CubeInstTest::ContextReportInstance {
 public:
  using ContextReportInstance::ContextReportInstance;
  // Wraps the data anew on each call, but every wrapper writes to the same log, so nothing is lost
  // if the copy asks for the data more than once.
  HRESULT GetReportData(ICLYRReportData** data) override {
    ZrCOM::ComPtr<ICLYRReportData> inner;
    if (const HRESULT hr = Inner()->GetReportData(inner.Receive()); FAILED(hr)) return hr;
    *data = CubeHost::MakeHostObject<DataWithUnits>(inner, units).Detach();
    return S_OK;
  }
  HRESULT SetInnerObject(IUnknown* object) override {
    innerObject = ZrCOM::ComPtr<IUnknown>(object);
    return S_OK;
  }
  UnitLog units;
  ZrCOM::ComPtr<IUnknown> innerObject;
};

// A cube's instance with a second data object.
class CubeWithSecondObject : public CubeInstTest::ContextReportInstance {
 public:
  using ContextReportInstance::ContextReportInstance;
  HRESULT GetSecondDataObject(IUnknown** object) override {
    *object = second_->Unknown();
    (*object)->AddRef();
    return S_OK;
  }

 private:
  ZrCOM::ComPtr<NumberObject> second_ = CubeHost::MakeHostObject<NumberObject>(42);
};

TEST_F(StateCopyTest, TheCopiedMapRefillsTheElementsItNamesAndTheSecondObjectIsLoadedIntoANewHolder) {
  // The registration must precede the copy, which creates the holder by its class id.
  InProcessClasses::Register(CLSID_SecondDataHolder, &MakeNumberHolder);
  const DimensionMapContent map = {{kUnit, {{1, {10, 11}}, {2, {}}}}};
  auto cubeData = Cube(map);
  auto cube = CubeHost::MakeHostObject<CubeWithSecondObject>(cubeData.Get());
  auto targetData = Instance({});
  auto target = CubeHost::MakeHostObject<RequestWithUnits>(targetData.Get());

  ASSERT_EQ(RI::UpdateState(manager_.Get(), cube.Get(), target.Get(), 4), S_OK);
  EXPECT_EQ(targetData->DimensionMapObject().Content(), map);
  // Element 1 lists sub-ids and is refilled with them; element 2 lists none
  // and is only fetched.
  ASSERT_EQ(target->units.size(), 2u);
  // The size was asserted first because indexing a std::map adds a missing entry, which would hide
  // an element that was never fetched.
  EXPECT_EQ(target->units[1].clears, 1);
  // Clear empties this list, so one clear with both ids present shows that the clear came before
  // the adds.
  EXPECT_EQ(target->units[1].subIds, (std::vector<LONG>{10, 11}));
  EXPECT_EQ(target->units[2].clears, 0);
  ZrCOM::ComPtr<ICLYRStreamObject> inner;
  ASSERT_TRUE(target->innerObject && SUCCEEDED(target->innerObject.As(&inner)));
  // The holder's inner object began at 0; 42 is the number in the cube's second object, so it came
  // through Save and Load.
  EXPECT_EQ(static_cast<NumberObject*>(inner.Get())->Number(), 42);

  // Without the holder's class the copy cannot take the second object.
  InProcessClasses::Register(CLSID_SecondDataHolder, nullptr);
  EXPECT_EQ(RI::UpdateState(manager_.Get(), cube.Get(), target.Get(), 4), REGDB_E_CLASSNOTREG);
}

// --- personalised attributes -----------------------------------------------

class TemplateUnit : public CubeHost::HostObject<ICLYRTemplateUnit> {
 public:
  explicit TemplateUnit(ZrCOM::ComPtr<IUnknown> attribute) : attribute_(std::move(attribute)) {}
  // A missing attribute is answered with S_OK and null, and the reference is taken only for a real
  // object.
  HRESULT GetAttribute(IUnknown** attribute) override {
    *attribute = attribute_.Get();
    if (*attribute != nullptr) (*attribute)->AddRef();
    return S_OK;
  }

 private:
  ZrCOM::ComPtr<IUnknown> attribute_;
};

TEST_F(StateCopyTest, APersonalisedAttributeUnitIsFoundAndOtherUnitsAreNot) {
  const struct {
    const char* name;
    // The flag reads backwards: 0 marks a personalised attribute and 1 a plain one. Only units of
    // type 1 count, so {1, 0} is found while {1, 1} and {2, 0} are not.
    std::vector<std::pair<LONG, LONG>> units;  // (unit type, personalisation flag)
    // S_FALSE is a success code, so SUCCEEDED alone does not tell a caller whether an attribute
    // was found.
    HRESULT code;
    bool found;
  } rows[] = {
      {"no units", {}, S_FALSE, false},
      {"an attribute that is not personalised", {{1, 1}}, S_FALSE, false},
      {"a personalised attribute after a plain one", {{1, 1}, {1, 0}}, S_OK, true},
      {"a personalised unit of another type", {{2, 0}}, S_FALSE, false},
  };
  int next = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CubeHost::ReportDefinitionFields fields;
    fields.info.id = ZrCOM::MakeGuid("4E6081A3-B5D7-4F91-C3E5-07192B4D6F81");
    // Gives the definition of each row an id of its own in the shared host: Data1 ends in A3 for
    // the first row, A4 for the second, and so on.
    fields.info.id.Data1 += static_cast<uint32_t>(next++);
    for (const auto& [type, flag] : row.units) {
      CubeHost::ObjectInfoFields attribute;
      attribute.personalisationFlag = flag;
      auto info = CubeHost::MakeHostObject<CubeHost::InfoObject>(host_->SharedCalls(), std::weak_ptr<CubeHost::HostState>(),
                                                                 attribute);
      auto unit = CubeHost::MakeHostObject<TemplateUnit>(ZrCOM::ComPtr<IUnknown>(info->Unknown()));
      fields.templateUnits.emplace_back(type, ZrCOM::ComPtr<IUnknown>(unit->Unknown()));
    }
    auto definition = host_->AddDefinition(std::move(fields));
    // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails the
    // row.
    bool found = !row.found;
    EXPECT_EQ(manager_->hHasPersonalizedAttributes(static_cast<ICLYRReportDefinition*>(definition.Get()), &found),
              row.code);
    EXPECT_EQ(found, row.found);
  }
  EXPECT_EQ(manager_->hHasPersonalizedAttributes(nullptr, nullptr), E_POINTER);
}

}  // namespace
