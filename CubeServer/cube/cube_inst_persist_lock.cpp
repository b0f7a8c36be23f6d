#include "CubeServer/cube/cube_inst_persist_lock.h"

#include <map>
#include <mutex>

#include "CubeServer/include/guid_functions.h"
#include "platform/synch/lock_category.h"
#include "platform/synch/mutex.h"

namespace CubeInstPersistLock {

std::shared_ptr<ZrSynch::CriticalSection> For(const GUID& cubeId) {
  // A leaf: it is held only for the look-up, never while a module lock is
  // taken.
  static ZrSynch::Mutex mutex{ZrSynch::LockCategory::kLeaf};
  static std::map<GUID, std::weak_ptr<ZrSynch::CriticalSection>, GuidLessC> locks;

  std::lock_guard<ZrSynch::Mutex> guard(mutex);
  std::weak_ptr<ZrSynch::CriticalSection>& slot = locks[cubeId];
  if (std::shared_ptr<ZrSynch::CriticalSection> held = slot.lock()) return held;
  // Forget the ids whose locks nobody holds any more, so the map stays small.
  for (auto it = locks.begin(); it != locks.end();) {
    it = it->second.expired() && &it->second != &slot ? locks.erase(it) : std::next(it);
  }
  std::shared_ptr<ZrSynch::CriticalSection> created = ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kPersist);
  slot = created;
  return created;
}

}  // namespace CubeInstPersistLock
