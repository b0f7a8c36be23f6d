// What the admin-interface tests share: a manager that records which of its
// operations an admin slot ran and with what (the spy), over the pooled cubes
// of the single-cube operation tests. The spy answers each operation with
// S_OK without running it, unless a test lets the real operations run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CubeServer/cube/cube_info_collection.h"
#include "CubeServer/include/cube_admin_interfaces.h"
#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "tests/support/cube_ops_fixture.h"

namespace CubeAdminTest {

using CubeOpsTest::CubeState;
using CubeOpsTest::PooledCube;
using ZrCOMShared::CubeInfoRecord;

// The Fixture constructor gives kUser, kOtherUser and kValue short names for the records.
// kDefinition gets none there, so it shows as its GUID text until a test adds a name for it.
inline constexpr GUID kUser = ZrCOM::MakeGuid("6D8EAFC0-5F71-4293-CEBF-3A4B5C6D7E8F");
inline constexpr GUID kOtherUser = ZrCOM::MakeGuid("7E9FB0D1-6082-43A4-DFC0-4B5C6D7E8F90");
inline constexpr GUID kValue = ZrCOM::MakeGuid("8FA0C1E2-7193-44B5-E0D1-5C6D7E8F90A1");
inline constexpr GUID kDefinition = ZrCOM::MakeGuid("90B1D2F3-82A4-45C6-F1E2-6D7E8F90A1B2");

// Each override records its arguments first and only then decides whether to run the operation, so
// a call that goes on to fail is still in the list. The real run uses a qualified
// CLYRCubeManager:: call, which bypasses virtual dispatch and so does not come back into the same
// override. The using declarations make those members of the manager public, so that tests can set
// limits and inspect tables directly.
class SpyManager : public CubeOpsTest::OpsManager {
 public:
  using CLYRCubeManager::bucketExponent_;
  using CLYRCubeManager::clusterLock_;
  using CLYRCubeManager::clusterMap_;
  using CLYRCubeManager::lookupTable_;
  using CLYRCubeManager::cubeQuotaKB_;
  using CLYRCubeManager::evaluationUnits_;
  using CLYRCubeManager::firstUnit_;
  using CLYRCubeManager::maxCubeCount_;
  using CLYRCubeManager::maxCubeMemoryKB_;
  using CLYRCubeManager::memoryUsageKB_;
  using CLYRCubeManager::optionWord_;
  using CLYRCubeManager::userUsage_;

  // False: every operation runs for real (and is still recorded).
  bool spying = true;
  // True: CubeOp runs for real while the operations it runs are spied on.
  bool realCubeOp = false;
  // What the spied single-cube operations answer for a cube (S_OK otherwise).
  std::map<GUID, HRESULT, GuidLessC> answers;
  // Kept in call order. When an operation runs for real and calls others of these virtual
  // functions, its own record comes before theirs.
  std::vector<std::string> calls;
  // Names of the GUIDs the records show; others show as their text.
  std::map<GUID, std::string, GuidLessC> names{{GUID_NULL, "null"}};

  // GUID_NULL shows as "null" because the table starts with that entry; replacing the whole table
  // instead of adding to it would lose this.
  std::string Name(const GUID& id) const {
    const auto found = names.find(id);
    return found != names.end() ? found->second : ZrBase::WideCharToUTF8(ZrBase::Guid2String(id));
  }
  // A missing cube shows as "none", which keeps it apart from a cube whose id is GUID_NULL
  // ("null").
  std::string NameOf(CLYRCubeInst* cube) const {
    return cube == nullptr ? "none" : Name(cube->GetField(&CubeInfoRecord::cubeInstanceId));
  }
  // Pointers are passed here too and convert to bool: 1 means non-null, 0 means null. The records
  // therefore never hold an address and compare equal from run to run.
  static std::string Flag(bool value) { return value ? "1" : "0"; }
  // Consulted only while spying. With answers[id] = E_FAIL for one cube, the spied operation fails
  // for that cube and still gives S_OK for the others, which lets a test follow a partly failing
  // batch.
  HRESULT AnswerFor(const GUID& cubeId) const {
    const auto found = answers.find(cubeId);
    return found != answers.end() ? found->second : S_OK;
  }
  // The null check comes first because the id is read from the cube itself.
  HRESULT AnswerFor(CLYRCubeInst* cube) const {
    return cube == nullptr ? S_OK : AnswerFor(cube->GetField(&CubeInfoRecord::cubeInstanceId));
  }

  // One record covers the whole batch. Op codes 1 and 2 for cubes c1 and c2 give "Broadcast 1:c1
  // 2:c2", and a count of 0 gives "Broadcast" alone. Both arrays must hold at least count entries,
  // and the infos must not be null, since they are used even while spying.
  HRESULT BroadcastCubeChange(ICLYRClusterService* service, const GUID& projectId, LONG count, const ULONG* opCodes,
                              ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers) override {
    std::string record = "Broadcast";
    for (LONG at = 0; at < count; ++at) {
      GUID id{};
      cubeInfos[at]->GetID(&id);
      record += " " + std::to_string(opCodes[at]) + ":" + Name(id);
    }
    calls.push_back(record);
    return spying ? S_OK
                  : CLYRCubeManager::BroadcastCubeChange(service, projectId, count, opCodes, cubeInfos, promptAnswers);
  }

  // The host name and startList are passed on but not recorded, so a test cannot check them
  // through calls.
  HRESULT PoolOp(LONG op, bool requireInitialised, const std::u16string& hostName, bool startList) override {
    calls.push_back("PoolOp " + std::to_string(op) + " " + Flag(requireInitialised));
    return spying ? S_OK : CLYRCubeManager::PoolOp(op, requireInitialised, hostName, startList);
  }
  HRESULT BackupCache(bool skipPersist) override {
    calls.push_back("BackupCache skipPersist=" + Flag(skipPersist));
    return spying ? S_OK : CLYRCubeManager::BackupCache(skipPersist);
  }
  HRESULT RequestBackup() override {
    calls.push_back("RequestBackup");
    return spying ? S_OK : CLYRCubeManager::RequestBackup();
  }
  // Returns a plain number rather than an HRESULT, hence the spied answer of 0.
  LONG CubeIndexCheck() override {
    calls.push_back("CubeIndexCheck");
    return spying ? 0 : CLYRCubeManager::CubeIndexCheck();
  }
  HRESULT CubeOp(const GUID& key, ULONG op, ICLYRCubeInfos* collection, IUnknown* context,
                 const GUID* selector) override {
    calls.push_back("CubeOp " + Name(key) + " op=" + std::to_string(op) + " collection=" + Flag(collection) +
                    " context=" + Flag(context) + " selector=" + (selector ? Name(*selector) : "none"));
    // Reads as (spying && !realCubeOp) ? S_OK : real run. With both flags true the real CubeOp
    // runs, while the overrides it reaches still see spying as true and only record and answer.
    return spying && !realCubeOp ? S_OK : CLYRCubeManager::CubeOp(key, op, collection, context, selector);
  }
  HRESULT LKUPOp(LONG op, bool requireInitialised, IUnknown* context, const GUID* filter) override {
    calls.push_back("LKUPOp " + std::to_string(op) + " " + Flag(requireInitialised) + " context=" + Flag(context) +
                    " filter=" + (filter ? Name(*filter) : "none"));
    return spying ? S_OK : CLYRCubeManager::LKUPOp(op, requireInitialised, context, filter);
  }
  HRESULT DeleteCubeInst(CubePoolTable* pool, const GUID& cubeId, bool announce, const GUID& context,
                         const GUID& value) override {
    calls.push_back("DeleteCubeInst " + Name(cubeId) + " announce=" + Flag(announce) + " " + Name(context) + " " +
                    Name(value));
    // The answer is looked up by id, as this operation gets no instance; the pool is not recorded.
    return spying ? AnswerFor(cubeId) : CLYRCubeManager::DeleteCubeInst(pool, cubeId, announce, context, value);
  }
  HRESULT ActivateCubeInst(CLYRCubeInst* cube, const GUID& context, const GUID& value) override {
    calls.push_back("ActivateCubeInst " + NameOf(cube) + " " + Name(context) + " " + Name(value));
    return spying ? AnswerFor(cube) : CLYRCubeManager::ActivateCubeInst(cube, context, value);
  }
  HRESULT DeactivateCubeInst(CLYRCubeInst* cube, bool announce, const GUID& context, const GUID& value) override {
    calls.push_back("DeactivateCubeInst " + NameOf(cube) + " announce=" + Flag(announce) + " " + Name(context) +
                    " " + Name(value));
    return spying ? AnswerFor(cube) : CLYRCubeManager::DeactivateCubeInst(cube, announce, context, value);
  }
  // While spied, the out pointer is left untouched even when the answer is S_OK, so a caller must
  // not expect a report instance. The record tells only whether one was asked for.
  HRESULT PageInCubeInst(CLYRCubeInst* cube, ICLYRReportInstance** reportInstance, bool allowSwap, bool startList,
                         const GUID& context, const GUID& value) override {
    calls.push_back("PageInCubeInst " + NameOf(cube) + " out=" + Flag(reportInstance) + " swap=" +
                    Flag(allowSwap) + " startList=" + Flag(startList) + " " + Name(context) + " " + Name(value));
    return spying ? AnswerFor(cube)
                  : CLYRCubeManager::PageInCubeInst(cube, reportInstance, allowSwap, startList, context, value);
  }
  HRESULT PageOutCubeInst(CLYRCubeInst* cube, const GUID& context, const GUID& value) override {
    calls.push_back("PageOutCubeInst " + NameOf(cube) + " " + Name(context) + " " + Name(value));
    return spying ? AnswerFor(cube) : CLYRCubeManager::PageOutCubeInst(cube, context, value);
  }
  HRESULT GetCubeInst(const GUID& cubeId, GUID* dataVersionId, ICLYRReportInstance** reportInstance,
                      bool recordStatistics, LONG retrieveOptions, LONG statisticsCode) override {
    // The data version is recorded as it comes in, before a real run could change it. The spied
    // answer is S_OK whatever answers holds for the cube.
    calls.push_back("GetCubeInst " + Name(cubeId) + " " + (dataVersionId ? Name(*dataVersionId) : "none") +
                    " stats=" + Flag(recordStatistics) + " options=" + std::to_string(retrieveOptions) +
                    " code=" + std::to_string(statisticsCode));
    return spying ? S_OK
                  : CLYRCubeManager::GetCubeInst(cubeId, dataVersionId, reportInstance, recordStatistics,
                                                 retrieveOptions, statisticsCode);
  }
  HRESULT hSubmitCubeRefreshJob(ICLYRObjectSource* objectSource, ICLYRProjectSettings* settings,
                                const GUID& definitionId, LPCOLESTR promptAnswers,
                                IUnknown* callerContext) override {
    // Null prompt answers show as "text=none", while an empty string shows as "text=" with nothing
    // after it.
    calls.push_back("hSubmitCubeRefreshJob " + Name(definitionId) + " text=" +
                    (promptAnswers ? ZrBase::WideCharToUTF8(promptAnswers) : "none") +
                    " context=" + Flag(callerContext));
    return spying ? S_OK
                  : CLYRCubeManager::hSubmitCubeRefreshJob(objectSource, settings, definitionId, promptAnswers,
                                                           callerContext);
  }
};

// Runs every operation for real, except the backup request and the index
// check that a listing makes: a manager that never ran Init has no threads to
// run them, so they are only recorded.
class RealSpyManager : public SpyManager {
 public:
  // Clearing the flag is enough for the inherited overrides. The two below ignore it and stay
  // recorded only, even if a test sets it again.
  RealSpyManager() { spying = false; }
  HRESULT RequestBackup() override {
    calls.push_back("RequestBackup");
    return S_OK;
  }
  LONG CubeIndexCheck() override {
    calls.push_back("CubeIndexCheck");
    return 0;
  }
};

// Puts a SpyManager in the place of the base fixture's manager: manager_ and spy_ refer to one
// object, so what base helpers do through manager_ happens on the spy.
class Fixture : public CubeOpsTest::Fixture {
 protected:
  Fixture() {
    CComObject<SpyManager>* created = nullptr;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the function,
    // which does not compile in a constructor.
    EXPECT_EQ(CComObject<SpyManager>::CreateInstance(&created), S_OK);
    spy_ = ZrCOM::ComPtr<SpyManager>(created);
    spy_->Wire(env_.ObjectSource(), env_.Folder());
    manager_ = ZrCOM::ComPtr<CubeOpsTest::OpsManager>(spy_.Get());
    spy_->names[kUser] = "user";
    spy_->names[kOtherUser] = "other";
    spy_->names[kValue] = "value";
  }

  // A pooled cube named "c<n>" in the records; `owner` owns it and it is
  // personal (status 0x400) when `personal`.
  PooledCube AddNamedCube(uint32_t n, const CubeState& state, const GUID& owner = kUser, bool personal = true) {
    PooledCube pooled = AddCube(n, state);
    pooled.cube->SetField(&CubeInfoRecord::ownerId, owner);
    if (personal) pooled.cube->ChangeStatus(CubeInstStatus::kDefinitionFlag100, 0);
    // Names are entered once the cube exists, so a record made while it is being added shows the
    // GUID text. If two cubes share a definition, the later name wins: after cubes 1 and 2 it
    // shows as "d2".
    spy_->names[pooled.id] = "c" + std::to_string(n);
    spy_->names[pooled.cube->GetField(&CubeInfoRecord::definitionId)] = "d" + std::to_string(n);
    return pooled;
  }
  static ZrCOM::Bstr Text(const GUID& id) { return ZrCOM::Bstr(ZrBase::Guid2RegistryString(id)); }

  // The records since the last call, cleared.
  std::vector<std::string> TakeCalls() { return std::exchange(spy_->calls, {}); }

  // Both accessors give a view of the same spy, so calls through either interface land in one
  // list. No reference is added; the result is valid only while the fixture holds the spy.
  ICLYRCubeAdmin& Native() { return *static_cast<ICLYRCubeAdmin*>(spy_.Get()); }
  ILYRCubeAdmin& Automation() { return *static_cast<ILYRCubeAdmin*>(spy_.Get()); }

  ZrCOM::ComPtr<SpyManager> spy_;
};

// The cube ids of a collection, in its order.
inline std::vector<GUID> IdsOf(ICLYRCubeInfos* infos) {
  std::vector<GUID> ids;
  LONG count = 0;
  // A null collection and a failing Count both give an empty list, just like a collection with no
  // cubes.
  if (infos == nullptr || FAILED(infos->Count(&count))) return ids;
  // Item counts from 1: a count of 3 asks for items 1, 2 and 3.
  for (LONG at = 1; at <= count; ++at) {
    ZrCOM::ComPtr<ICLYRCubeInfo> item;
    GUID id{};
    // An item that cannot be fetched or has no readable id is skipped, so the list can be shorter
    // than Count reports.
    if (SUCCEEDED(infos->Item(at, item.Receive())) && item && SUCCEEDED(item->GetID(&id))) ids.push_back(id);
  }
  return ids;
}

}  // namespace CubeAdminTest
