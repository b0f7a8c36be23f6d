#include "CubeServer/manager/backup/cube_manager_restore_state.h"
#include "platform/synch/mutex.h"

#include <map>
#include <mutex>

namespace CubeManagerRestoreState {

namespace {

// Kept beside the manager (keyed by its address) rather than in it; a leaf
// lock, taken under any other.
struct Registry {
  ZrSynch::Mutex lock{ZrSynch::LockCategory::kLeaf};
  std::map<const void*, uint8_t> unrestored;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void Clear(const void* manager) {
  Registry& registry = GetRegistry();
  std::lock_guard<ZrSynch::Mutex> guard(registry.lock);
  registry.unrestored.erase(manager);
}

void MarkUnrestored(const void* manager, Table table) {
  Registry& registry = GetRegistry();
  std::lock_guard<ZrSynch::Mutex> guard(registry.lock);
  registry.unrestored[manager] |= static_cast<uint8_t>(table);
}

bool IsUnrestored(const void* manager, Table table) {
  Registry& registry = GetRegistry();
  std::lock_guard<ZrSynch::Mutex> guard(registry.lock);
  const auto found = registry.unrestored.find(manager);
  return found != registry.unrestored.end() && (found->second & static_cast<uint8_t>(table)) != 0;
}

}  // namespace CubeManagerRestoreState
