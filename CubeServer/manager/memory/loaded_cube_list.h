// LoadedCubeList: the cube instances that hold memory, least recently used at
// the front, most recently used at the back. The list holds one reference per
// entry and does not refuse a second entry for the same instance.
//
// Every view of a cube moves it to the back, so each instance's entries are
// indexed by position: no operation walks the list. A move does not wait for
// the list's lock: it joins a queue of moves, which whoever holds the lock
// next applies in the order they came before it reads or changes the list,
// so every operation sees the list as if each move had been made at once.
//
// Its lock is a leaf (category -3) and is never taken while the manager lock
// is held (the lock-order checker refuses it); walks that unload or call into cubes go over a Snapshot, which
// holds its own references, so the lock covers list operations only.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "CubeServer/include/smart_ptr_i.h"
#include "CubeServer/manager/memory/touch_queue.h"
#include "platform/com/types.h"
#include "platform/synch/critical_section.h"

class CLYRCubeInst;

class LoadedCubeList {
 public:
  // A snapshot: the entries front to back, each with its own reference.
  using Entries = std::vector<ZrBase::SmartPtrI<CLYRCubeInst>>;

  LoadedCubeList();
  ~LoadedCubeList();  // Clear
  LoadedCubeList(const LoadedCubeList&) = delete;
  LoadedCubeList& operator=(const LoadedCubeList&) = delete;

  // Each returns 1 for a null instance, else 0.
  LONG Add(CLYRCubeInst* instance);         // appends at the back
  LONG MoveToBack(CLYRCubeInst* instance);  // its first entry moves to the back (appended when absent)
  LONG Remove(CLYRCubeInst* instance);      // drops its first entry
  // Appends every entry, front to back, each with its own reference; 0.
  LONG Snapshot(Entries& snapshot) const;
  // Appends the first `count` entries (fewer when the list is shorter),
  // each with its own reference; 0.
  LONG SnapshotFront(Entries& snapshot, size_t count) const;
  // visit(CLYRCubeInst&) for the entries front to back until it returns
  // false. The entries are taken from the front in growing windows, so a
  // walk that stops early costs what it visited, not the list's length. Each
  // instance is visited once per walk, even with several entries or an entry
  // that moved between windows. No lock is held during a visit.
  void WalkFromFront(const std::function<bool(CLYRCubeInst&)>& visit) const;
  // Drops a snapshot's references (no lock).
  static void ReleaseSnapshot(Entries& snapshot);
  // Empties the list; the references are dropped after the lock is released,
  // so a cube destroyed by its last reference is destroyed outside it.
  void Clear();

 private:
  using EntryList = std::list<ZrBase::SmartPtrI<CLYRCubeInst>>;
  // An instance's entries in list order. Entries only join at the back and
  // only an instance's first entry moves or leaves, so the order holds.
  using Positions = std::vector<EntryList::iterator>;

  static constexpr size_t kFirstWindow = 16;
  // Moves wait in the queue until this many wait and the lock is free, or
  // until any other operation; a move that finds the queue full takes the lock.
  static constexpr size_t kMoveQueueCapacity = 256;
  static constexpr size_t kMovesApplyAt = 64;

  // Under lock_: applies the queued moves. The queue's reference to a moved
  // instance is dropped at once: the list holds the instance after its move,
  // so that is never the last reference.
  void ApplyQueuedMoves() const;
  void MoveToBackLocked(CLYRCubeInst* instance) const;

  mutable ZrSynch::CriticalSection lock_;
  mutable TouchQueue<CLYRCubeInst, kMoveQueueCapacity> moves_;
  mutable EntryList entries_;                                     // guarded by lock_
  mutable std::unordered_map<CLYRCubeInst*, Positions> index_;  // guarded by lock_
};

