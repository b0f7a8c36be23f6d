/*
 * Sets the lock's category and empties the list by swapping its entries out.
 */
#include "CubeServer/manager/cube_name_list.h"

#include "CubeServer/manager/manager_tables.h"
#include "platform/synch/lock_category.h"

CubeNameList::CubeNameList() : lock_(ZrSynch::LockCategory::kList) {}

CubeNameList::~CubeNameList() { Clear(); }

void CubeNameList::Clear() {
  // Outlives the lock scope below, so a last reference destroys its CubeInfo with lock_ already
  // free.
  std::list<Entry> leaving;
  {
    ZrSynch::CriticalSection::SmartLock hold(lock_);
    leaving.swap(entries_);
  }
}
