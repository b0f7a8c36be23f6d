/*
 * Keeps one process-wide set of ids behind its own lock, created on first use.
 */
#include "CubeServer/component/module_statics.h"

SampleCubeFilterSet::SampleCubeFilterSet()
    : lock_(ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kSampleSet)) {}

bool SampleCubeFilterSet::Contains(const GUID& objectId) const {
  ZrSynch::CriticalSection::SmartLock hold(*lock_);
  return objectIds_.contains(objectId);
}

bool SampleCubeFilterSet::Empty() const {
  ZrSynch::CriticalSection::SmartLock hold(*lock_);
  return objectIds_.empty();
}

bool SampleCubeFilterSet::FillIfEmpty(const std::set<GUID, GuidLessC>& objectIds) {
  ZrSynch::CriticalSection::SmartLock hold(*lock_);
  // Test and copy share one lock, so only the first of two racing fillers stores its ids. An empty
  // input returns true but leaves the set open.
  if (!objectIds_.empty()) return false;
  objectIds_ = objectIds;
  return true;
}

SampleCubeFilterSet& GetSampleCubeFilterSet() {
  static SampleCubeFilterSet set;
  return set;
}
