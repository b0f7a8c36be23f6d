#include "CubeServer/manager/pool/cube_load_order_list.h"

#include <utility>

#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/synch/lock_category.h"

CubeLoadOrderList::CubeLoadOrderList() : lock_(ZrSynch::LockCategory::kList) {}

CubeLoadOrderList::~CubeLoadOrderList() {
  Entries leaving;
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  leaving.swap(entries_);
  // `hold` goes before `leaving`: the entries are released after the lock.
}

bool CubeLoadOrderList::Insert(Keys keys, CubeInfo* entry, bool refuseDuplicates) {
  if (entry == nullptr) return false;
  // Built before the lock; a refused one is released after it.
  Entries::value_type added(keys, ZrBase::SmartPtrI<CubeInfo>(entry));
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  const bool fresh = held_.emplace(keys.first, keys.second, entry).second;
  if (refuseDuplicates && !fresh) return false;
  // Placed just before the hint: before every entry with equal keys.
  entries_.emplace_hint(entries_.lower_bound(keys), std::move(added));
  return true;
}

std::vector<ZrBase::SmartPtrI<CubeInfo>> CubeLoadOrderList::BackToFront() const {
  std::vector<ZrBase::SmartPtrI<CubeInfo>> ordered;
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  ordered.reserve(entries_.size());
  for (auto at = entries_.rbegin(); at != entries_.rend(); ++at) ordered.push_back(at->second);
  return ordered;
}

size_t CubeLoadOrderList::Size() const {
  ZrSynch::CriticalSection::SmartLock hold(lock_);
  return entries_.size();
}
