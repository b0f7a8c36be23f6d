// LoadedCubeList: list operations under the list's own leaf lock.
#include "CubeServer/manager/memory/loaded_cube_list.h"

#include <iterator>
#include <unordered_set>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/scope_guard.h"

// Keeps three structures in step under one lock: `entries_` owns the references in order of use,
// `index_` finds an instance's entries, and `unsteady_` lists those still to be measured. The last
// two hold raw pointers, valid only while `entries_` keeps the instance. Operations that read or
// change the list apply the queued moves first. For the index drop, SnapshotUnsteady hands out
// cubes with their marks, measuring goes on without the lock, and MarkSteady accepts a result only
// while the mark still stands.
LoadedCubeList::LoadedCubeList() : lock_(ZrSynch::LockCategory::kLoadedCubeList) {}

LoadedCubeList::~LoadedCubeList() { Clear(); }

void LoadedCubeList::Append(CLYRCubeInst* instance, Tracked& tracked, EntryList::iterator entry,
                            UnsteadyMap::node_type reused) const {
  const uint64_t sequence = nextSequence_++;
  tracked.positions.push_back({entry, sequence});
  tracked.mark = sequence;
  if (tracked.steady) {
    // Inserts every position of the instance, the one just pushed included, so nothing more is
    // added here.
    MakeUnsteady(instance, tracked);
  } else if (reused) {
    // The new number is above every key in the map, so the end is the right hint.
    reused.key() = sequence;
    unsteady_.insert(unsteady_.end(), std::move(reused));
  } else {
    unsteady_.emplace_hint(unsteady_.end(), sequence, instance);
  }
}

void LoadedCubeList::MakeUnsteady(CLYRCubeInst* instance, Tracked& tracked) const {
  tracked.steady = false;
  for (const Position& position : tracked.positions) unsteady_.emplace(position.sequence, instance);
}

LONG LoadedCubeList::Add(CLYRCubeInst* instance) {
  if (instance == nullptr) return 1;
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  // Earlier views must get lower numbers than this entry, or an older use would end up behind it.
  ApplyQueuedMoves();
  entries_.emplace_back(instance);
  Append(instance, index_[instance], std::prev(entries_.end()));
  return 0;
}

LONG LoadedCubeList::MoveToBack(CLYRCubeInst* instance) {
  if (instance == nullptr) return 1;
  if (moves_.TryPut(instance)) {
    // TryLock keeps a view from waiting: when the lock is taken, the moves stay queued for a later
    // operation.
    if (moves_.Waiting() >= kMovesApplyAt && lock_.TryLock()) {
      ScopeGuard unlock([this] { lock_.Unlock(); });
      ApplyQueuedMoves();
    }
    return 0;
  }
  // The queue was full, so this move waits for the lock and is made directly, after the older
  // ones.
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
  Tracked& tracked = index_[instance];
  if (tracked.positions.empty()) {
    entries_.emplace_back(instance);
    Append(instance, tracked, std::prev(entries_.end()));
  } else {
    // The first entry becomes the instance's last; splice keeps iterators valid.
    // An unsteady entry's map node moves to the back with it: a view
    // allocates nothing here.
    const Position first = tracked.positions.front();
    // `first` is a copy, since its element in `positions` is erased before Append uses the
    // iterator.
    entries_.splice(entries_.end(), entries_, first.entry);
    tracked.positions.erase(tracked.positions.begin());
    Append(instance, tracked, first.entry,
           tracked.steady ? UnsteadyMap::node_type() : unsteady_.extract(first.sequence));
  }
}

LONG LoadedCubeList::Remove(CLYRCubeInst* instance) {
  if (instance == nullptr) return 1;
  // The dropped reference may be the last one: it goes after the lock.
  EntryList dropped;
  {
    ZrSynch::CriticalSection::SmartLock hold(lock_);
    // A move applied after the removal would find the instance absent and append it again.
    ApplyQueuedMoves();
    const auto found = index_.find(instance);
    if (found != index_.end()) {
      Tracked& tracked = found->second;
      const Position first = tracked.positions.front();
      dropped.splice(dropped.end(), entries_, first.entry);
      if (!tracked.steady) unsteady_.erase(first.sequence);
      tracked.positions.erase(tracked.positions.begin());
      // An indexed instance has at least one position; the front() above relies on it.
      if (tracked.positions.empty()) index_.erase(found);
    }
  }
  return 0;
}

LONG LoadedCubeList::SnapshotUnsteady(std::vector<Unsteady>& snapshot, LONG percent) {
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  ApplyQueuedMoves();
  if (percent != steadyPercent_) {
    for (auto& [instance, tracked] : index_) {
      if (tracked.steady) MakeUnsteady(instance, tracked);
    }
    steadyPercent_ = percent;
  }
  snapshot.reserve(snapshot.size() + unsteady_.size());
  for (const auto& [sequence, instance] : unsteady_) {
    // The lookup cannot miss: an instance leaves `index_` only after its last entry has left
    // `unsteady_`.
    snapshot.push_back({ZrBase::SmartPtrI<CLYRCubeInst>(instance), index_.find(instance)->second.mark});
  }
  return 0;
}

void LoadedCubeList::MarkSteady(CLYRCubeInst* instance, uint64_t mark, LONG percent) {
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  ApplyQueuedMoves();
  const auto found = index_.find(instance);
  if (found == index_.end() || percent != steadyPercent_) return;
  Tracked& tracked = found->second;
  // If the snapshot gave mark 7 and a view has since raised it to 12, the measure is stale and is
  // dropped. An instance with several entries is marked by the first call; later ones return here.
  if (tracked.steady || tracked.mark != mark) return;
  tracked.steady = true;
  for (const Position& position : tracked.positions) unsteady_.erase(position.sequence);
}

void LoadedCubeList::MarkChanged(CLYRCubeInst* instance) {
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  ApplyQueuedMoves();
  const auto found = index_.find(instance);
  if (found == index_.end()) return;
  // Renewed even for an unsteady cube, so that a measure already under way cannot mark it steady.
  // No entry gets this number; gaps do no harm, as only the rising order counts.
  found->second.mark = nextSequence_++;
  if (found->second.steady) MakeUnsteady(instance, found->second);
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
  for (size_t taken = 0; taken < count && end != entries_.end(); ++taken) ++end;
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
    // Cleared in the same hold of the lock, as these pointers may dangle once `dropped` releases
    // its references.
    index_.clear();
    unsteady_.clear();
  }
}

void LoadedCubeList::WalkFromFront(const std::function<bool(CLYRCubeInst&)>& visit) const {
  std::unordered_set<const CLYRCubeInst*> visited;
  // Windows of 16, 64, 256 and so on each start again at the front, because the list may change
  // between them; `visited` skips the instances already done.
  for (size_t window = kFirstWindow;; window *= 4) {
    Entries snapshot;  // its references go when the window is done
    SnapshotFront(snapshot, window);
    // A list of exactly 16 entries fills the first window, so a second one of 64 is needed to see
    // the end.
    const bool wholeList = snapshot.size() < window;
    for (const ZrBase::SmartPtrI<CLYRCubeInst>& entry : snapshot) {
      if (!visited.insert(entry.Get()).second) continue;
      if (!visit(*entry)) return;
    }
    if (wholeList) return;
  }
}
