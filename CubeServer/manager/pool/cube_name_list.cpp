#include "CubeServer/manager/pool/cube_name_list.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/comshared/condition.h"
#include "platform/synch/lock_category.h"

CubeNameList::CubeNameList() : lock_(ZrSynch::LockCategory::kList) {}

CubeNameList::~CubeNameList() { Clear(); }

bool CubeNameList::Insert(const std::u16string& name, CubeInfo* entry, bool refuseDuplicates) {
  if (entry == nullptr) return false;
  // Built before the lock; a refused one is released after it.
  Entries::value_type added(name, ZrBase::SmartPtrI<CubeInfo>(entry));
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  const auto first = entries_.lower_bound(name);
  if (refuseDuplicates) {
    for (auto at = first; at != entries_.end() && at->first == name; ++at) {
      if (at->second.Get() == entry) return false;
    }
  }
  // Placed just before the hint: before every entry with an equal name.
  entries_.emplace_hint(first, std::move(added));
  return true;
}

bool CubeNameList::Remove(const std::u16string& name, CubeInfo* entry) {
  ZrBase::SmartPtrI<CubeInfo> removed;  // released after the lock
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  const auto [first, last] = entries_.equal_range(name);
  const auto found = std::find_if(first, last, [&](const Entries::value_type& e) { return e.second.Get() == entry; });
  if (found == last) return false;
  removed = std::move(found->second);
  entries_.erase(found);
  return true;
}

void CubeNameList::Clear() {
  Entries leaving;
  {
    ZrSynch::CriticalSection::SmartLock hold(lock_);
    leaving.swap(entries_);
  }
}

size_t CubeNameList::Size() const {
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  return entries_.size();
}

void CubeNameList::GetPage(const ZrCOMShared::CCondition& condition, LONG start, LONG count,
                           std::vector<ZrBase::SmartPtrI<CubeInfo>>& out) const {
  std::vector<ZrBase::SmartPtrI<CubeInfo>> matches;
  int64_t wanted = 0;
  {
    ZrSynch::CriticalSection::SmartLock hold(lock_);
    const int64_t size = static_cast<int64_t>(entries_.size());
    if (start < 0 || start >= size || count == 0) return;
    wanted = count < 0 ? size : count;
    if (condition.Empty()) {
      auto at = std::next(entries_.begin(), start);
      for (int64_t taken = 0; taken < wanted && at != entries_.end(); ++taken, ++at) out.push_back(at->second);
      return;
    }
    // Each match asks the cube instance, under its own lock (535 -> 505).
    for (const auto& [name, entry] : entries_) {
      if (entry->Match(&condition)) matches.push_back(entry);
    }
  }
  // Matches start .. start + count - 1, counted in 64 bits so that a large
  // count cannot wrap below start.
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(start) + wanted, static_cast<int64_t>(matches.size()));
  for (int64_t at = start; at < end; ++at) out.push_back(std::move(matches[static_cast<size_t>(at)]));
}
