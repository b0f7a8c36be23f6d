// LoadedCubeList: list operations under the list's own leaf lock.
#include "CubeServer/manager/loaded_cube_list.h"

#include <algorithm>

#include "CubeServer/cube/cube_inst.h"

namespace {

using EntryList = std::list<ZrBase::SmartPtrI<CLYRCubeInst>>;

EntryList::iterator FindFirst(EntryList& entries, CLYRCubeInst* instance) {
  return std::find_if(entries.begin(), entries.end(),
                      [instance](const ZrBase::SmartPtrI<CLYRCubeInst>& entry) { return entry.Get() == instance; });
}

}  // namespace

LoadedCubeList::LoadedCubeList() : lock_(ZrSynch::LockCategory::kLeaf) {}

LoadedCubeList::~LoadedCubeList() { Clear(); }

LONG LoadedCubeList::Add(CLYRCubeInst* instance) {
  if (instance == nullptr) return 1;
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  entries_.emplace_back(instance);
  return 0;
}

LONG LoadedCubeList::MoveToBack(CLYRCubeInst* instance) {
  if (instance == nullptr) return 1;
  // The entry's reference moves with it (splice), so the instance is never
  // released under the lock, not even when the list held its last reference.
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  const auto found = FindFirst(entries_, instance);
  if (found == entries_.end()) {
    entries_.emplace_back(instance);
  } else {
    entries_.splice(entries_.end(), entries_, found);
  }
  return 0;
}

LONG LoadedCubeList::Remove(CLYRCubeInst* instance) {
  if (instance == nullptr) return 1;
  // The dropped reference may be the last one: it goes after the lock.
  EntryList dropped;
  {
    ZrSynch::CriticalSection::SmartLock hold(lock_);
    const auto found = FindFirst(entries_, instance);
    if (found != entries_.end()) dropped.splice(dropped.end(), entries_, found);
  }
  return 0;
}

LONG LoadedCubeList::Snapshot(Entries& snapshot) const {
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  snapshot.reserve(snapshot.size() + entries_.size());
  snapshot.insert(snapshot.end(), entries_.begin(), entries_.end());
  return 0;
}

void LoadedCubeList::ReleaseSnapshot(Entries& snapshot) { snapshot.clear(); }

void LoadedCubeList::Clear() {
  EntryList dropped;
  {
    ZrSynch::CriticalSection::SmartLock hold(lock_);
    dropped.swap(entries_);
  }
}
