// LoadedCubeList: list operations under the list's own leaf lock.
#include "CubeServer/manager/memory/loaded_cube_list.h"

#include <iterator>
#include <unordered_set>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/scope_guard.h"

LoadedCubeList::LoadedCubeList() : lock_(ZrSynch::LockCategory::kLoadedCubeList) {}

LoadedCubeList::~LoadedCubeList() { Clear(); }

LONG LoadedCubeList::Add(CLYRCubeInst* instance) {
  if (instance == nullptr) return 1;
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  ApplyQueuedMoves();
  entries_.emplace_back(instance);
  index_[instance].push_back(std::prev(entries_.end()));
  return 0;
}

LONG LoadedCubeList::MoveToBack(CLYRCubeInst* instance) {
  if (instance == nullptr) return 1;
  if (moves_.TryPut(instance)) {
    if (moves_.Waiting() >= kMovesApplyAt && lock_.TryLock()) {
      ScopeGuard unlock([this] { lock_.Unlock(); });
      ApplyQueuedMoves();
    }
    return 0;
  }
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  ApplyQueuedMoves();
  MoveToBackLocked(instance);
  return 0;
}

void LoadedCubeList::ApplyQueuedMoves() const {
  moves_.TakeEach([this](ZrBase::SmartPtrI<CLYRCubeInst> moved) { MoveToBackLocked(moved.Get()); });
}

void LoadedCubeList::MoveToBackLocked(CLYRCubeInst* instance) const {
  // The entry's reference moves with it (splice), so the instance is never
  // released under the lock, not even when the list held its last reference.
  Positions& positions = index_[instance];
  if (positions.empty()) {
    entries_.emplace_back(instance);
    positions.push_back(std::prev(entries_.end()));
  } else {
    // The first entry becomes the instance's last; splice keeps iterators valid.
    const EntryList::iterator first = positions.front();
    entries_.splice(entries_.end(), entries_, first);
    positions.erase(positions.begin());
    positions.push_back(first);
  }
}

LONG LoadedCubeList::Remove(CLYRCubeInst* instance) {
  if (instance == nullptr) return 1;
  // The dropped reference may be the last one: it goes after the lock.
  EntryList dropped;
  {
    ZrSynch::CriticalSection::SmartLock hold(lock_);
    ApplyQueuedMoves();
    const auto found = index_.find(instance);
    if (found != index_.end()) {
      dropped.splice(dropped.end(), entries_, found->second.front());
      found->second.erase(found->second.begin());
      if (found->second.empty()) index_.erase(found);
    }
  }
  return 0;
}

LONG LoadedCubeList::Snapshot(Entries& snapshot) const {
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  ApplyQueuedMoves();
  snapshot.reserve(snapshot.size() + entries_.size());
  snapshot.insert(snapshot.end(), entries_.begin(), entries_.end());
  return 0;
}

LONG LoadedCubeList::SnapshotFront(Entries& snapshot, size_t count) const {
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  ApplyQueuedMoves();
  auto end = entries_.begin();
  for (size_t passed = 0; passed < count && end != entries_.end(); ++passed) ++end;
  snapshot.insert(snapshot.end(), entries_.begin(), end);
  return 0;
}

void LoadedCubeList::ReleaseSnapshot(Entries& snapshot) { snapshot.clear(); }

void LoadedCubeList::Clear() {
  EntryList dropped;
  {
    ZrSynch::CriticalSection::SmartLock hold(lock_);
    ApplyQueuedMoves();  // so that every reference leaves with the entries
    dropped.swap(entries_);
    index_.clear();
  }
}

void LoadedCubeList::WalkFromFront(const std::function<bool(CLYRCubeInst&)>& visit) const {
  std::unordered_set<const CLYRCubeInst*> visited;
  for (size_t window = kFirstWindow;; window *= 4) {
    Entries snapshot;  // its references go when the window is done
    SnapshotFront(snapshot, window);
    const bool wholeList = snapshot.size() < window;
    for (const ZrBase::SmartPtrI<CLYRCubeInst>& entry : snapshot) {
      if (!visited.insert(entry.Get()).second) continue;
      if (!visit(*entry)) return;
    }
    if (wholeList) return;
  }
}
