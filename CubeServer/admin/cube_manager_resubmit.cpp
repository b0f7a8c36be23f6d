// The resubmission of the reports of active cubes (the look-up operation 8,
// which UpdateLinkedReports runs): the whole local look-up table is walked
// bucket by bucket, each active cube that no job is publishing is collected
// with its definition and prompt answers, and after the walk each is
// resubmitted as a job of the host. Nothing is erased.
#include <vector>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ZrCOMShared::CubeInfoRecord;

constexpr uint32_t kPublishStateMask = CubeInstStatus::kBeingPublished | CubeInstStatus::kActive;
constexpr LONG kPromptAnswersAsXml = 2;

struct Resubmission {
  GUID definitionId{};
  ZrCOM::ComPtr<ICLYRPromptAnswers> promptAnswers;  // may be null
};

// Active, and no job publishes it; with a filter, its related object is
// none or the filter.
bool IsResubmitted(CLYRCubeInst& cube, const GUID* filter) {
  if ((cube.GetStatusWord() & kPublishStateMask) != CubeInstStatus::kActive) return false;
  if (filter == nullptr) return true;
  const GUID related = cube.GetField(&CubeInfoRecord::relatedObjectId);
  return related == GUID_NULL || related == *filter;
}

}  // namespace

HRESULT CLYRCubeManager::hResubmitActiveCubes(bool requireInitialised, IUnknown* context, const GUID* filter) {
  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  ZrCOM::ComPtr<ICLYRProjectSettings> settings;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    if (requireInitialised && !initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    lookup = lookupTable_;
    pool = poolTable_;
    objectSource = objectSource_;
    settings = projectSettings_;
  }
  if (!lookup || !pool) return S_OK;

  std::vector<Resubmission> collected;
  std::vector<ZrBase::SmartPtrI<CubeInfo>> entries;  // released after each bucket's lock
  for (uint32_t index = 0; index < lookup->GetBucketCount(); ++index) {
    {
      auto bucket = lookup->LockBucket(index);
      if (!bucket) continue;
      bucket.ForEach([&](const GUID& definitionId, CubeLKUPItem& item) {
        for (const auto& [level2, level1Item] : item.Entries()) {
          for (const auto& [level1, cubeId] : level1Item->Entries()) {
            ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool->Find(cubeId));
            CLYRCubeInst* const cube = entry ? entry->GetInstance() : nullptr;
            if (cube != nullptr && IsResubmitted(*cube, filter)) {
              collected.push_back({definitionId, ZrCOM::ComPtr<ICLYRPromptAnswers>(level2.GetObject())});
            }
            entries.push_back(std::move(entry));
          }
        }
      });
    }
    entries.clear();
  }

  for (const Resubmission& next : collected) {
    ZrCOM::Bstr text;
    if (next.promptAnswers && FAILED(next.promptAnswers->GetAnswersXml(kPromptAnswersAsXml, text.Receive()))) {
      continue;
    }
    hSubmitCubeRefreshJob(objectSource.Get(), settings.Get(), next.definitionId, text.Get(), context);
  }
  return S_OK;
}
