/*
 * Keeps weak references to the tracked routers, so a new setting reaches them without the list
 * keeping them alive. Both functions purge expired entries under the lock, which stops the list
 * from growing with dead routers.
 */
#include "platform/log/router_registry.h"

#include <vector>

#include "platform/log/router.h"
#include "platform/synch/critical_section.h"

namespace ZrLog::detail {

namespace {

struct Registry {
  std::unique_ptr<ZrSynch::CriticalSection> lock = ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kLeaf);
  std::vector<std::weak_ptr<Router>> routers;  // guarded by lock
};

// Never destroyed: routers may be created and dropped during exit.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void TrackRouter(const std::shared_ptr<Router>& router) {
  Registry& registry = TheRegistry();
  ZrSynch::CriticalSection::SmartLock guard(*registry.lock);
  std::erase_if(registry.routers, [](const std::weak_ptr<Router>& r) { return r.expired(); });
  registry.routers.push_back(router);
  // A Configure that finished before this point is read here; a later one finds the router already
  // in the list.
  router->RefreshEnabled();
}

void RefreshRouters() {
  Registry& registry = TheRegistry();
  ZrSynch::CriticalSection::SmartLock guard(*registry.lock);
  std::erase_if(registry.routers, [](const std::weak_ptr<Router>& r) { return r.expired(); });
  for (const auto& weak : registry.routers) {
    // The last owner may drop the router after the purge above, so lock() can still return null.
    if (auto router = weak.lock()) router->RefreshEnabled();
  }
}

}  // namespace ZrLog::detail
