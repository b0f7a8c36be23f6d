// The live routers, so that a change of the log setting reaches each of them.
#pragma once

#include <memory>

namespace ZrLog {

class Router;

namespace detail {

// Adds the router and evaluates its setting (under the registry lock, so a
// concurrent Configure cannot be missed).
void TrackRouter(const std::shared_ptr<Router>& router);
// Re-evaluates every live router; drops the ones that are gone.
void RefreshRouters();

}  // namespace detail

}  // namespace ZrLog
