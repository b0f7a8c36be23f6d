// LoadedCubeList: the cube instances that hold memory, least recently used at
// the front, most recently used at the back. The list holds one reference per
// entry and does not refuse a second entry for the same instance.
//
// Every view of a cube moves it to the back, so each instance's entries are
// indexed by position: no operation walks the list. A move does not wait for
// the list's lock: it joins a queue of moves, which whoever holds the lock
// next applies in the order they came before it reads or changes the list,
// so every operation sees the list as if each move had been made at once.
// The entries of cubes that are not steady (below) are kept apart in list
// order, so that the index drop visits those alone.
//
// Its lock is a leaf (category -3) and is never taken while the manager lock
// is held (the lock-order checker refuses it); walks that unload or call into cubes go over a Snapshot, which
// holds its own references, so the lock covers list operations only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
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

  // ---- steady cubes, for the index drop ----
  // A cube is steady when a measure at a percent found nothing to give or to
  // charge and no use of its data was counted (CLYRCubeInst::CheckIndexSize).
  // It stays steady until it joins the list again (a charge), moves to the
  // back (handed out to a request) or MarkChanged names it.
  struct Unsteady {
    ZrBase::SmartPtrI<CLYRCubeInst> cube;
    uint64_t mark = 0;  // for MarkSteady
  };
  // Appends, front to back, every entry of a cube that is not steady at
  // `percent` (at another percent than the last, no cube is). 0.
  LONG SnapshotUnsteady(std::vector<Unsteady>& snapshot, LONG percent);
  // Marks the cube steady at `percent` unless it joined, moved or was marked
  // changed since `mark` was taken, or the percent changed.
  void MarkSteady(CLYRCubeInst* instance, uint64_t mark, LONG percent);
  // The cube's data may have changed behind the list: it is measured again.
  void MarkChanged(CLYRCubeInst* instance);
  // Empties the list; the references are dropped after the lock is released,
  // so a cube destroyed by its last reference is destroyed outside it.
  void Clear();

 private:
  using EntryList = std::list<ZrBase::SmartPtrI<CLYRCubeInst>>;
  // An entry and its sequence number: entries join at the back with the next
  // number, so numbers rise from front to back.
  struct Position {
    EntryList::iterator entry;
    uint64_t sequence;
  };
  // An instance's entries in list order. Entries only join at the back and
  // only an instance's first entry moves or leaves, so the order holds.
  struct Tracked {
    std::vector<Position> positions;
    uint64_t mark = 0;    // the sequence number when it last joined, moved or changed
    bool steady = false;  // its entries are then absent from unsteady_
  };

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

  using UnsteadyMap = std::map<uint64_t, CLYRCubeInst*>;
  // Under lock_: appends the instance's entry at the back (in `reused`, the
  // map node of an entry that moved).
  void Append(CLYRCubeInst* instance, Tracked& tracked, EntryList::iterator entry,
              UnsteadyMap::node_type reused = {}) const;
  // Under lock_: the instance is no longer steady; its entries join unsteady_.
  void MakeUnsteady(CLYRCubeInst* instance, Tracked& tracked) const;

  mutable ZrSynch::CriticalSection lock_;
  mutable TouchQueue<CLYRCubeInst, kMoveQueueCapacity> moves_;
  // Mutable: a reader applies the queued moves first.
  mutable EntryList entries_;                                  // guarded by lock_
  mutable std::unordered_map<CLYRCubeInst*, Tracked> index_;  // guarded by lock_
  mutable UnsteadyMap unsteady_;  // guarded by lock_: entries of cubes not steady, by sequence
  mutable uint64_t nextSequence_ = 1;  // guarded by lock_
  LONG steadyPercent_ = 0;             // guarded by lock_
};

