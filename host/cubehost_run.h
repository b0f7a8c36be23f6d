// One cubehost run with the loaded module: the component's start, the main
// job or the restart, and the component's shut-down.
#pragma once

#include <memory>

#include "host/cubehost_options.h"
#include "host/host.h"
#include "host/loaded_module.h"
#include "host/main_job.h"
#include "host/redis_cluster_service.h"

namespace CubeHost {

// The host of the project: the settings file given, or one written in the
// current folder; with the key manager of CUBESERVER_KEY_FILE. Null (and
// said why) when it cannot be made.
std::unique_ptr<Host> MakeHost(const CubehostOptions& options);
// Initialises the component for the host's project; with `trace` every host
// call it made is printed. A failure is said, and the component released.
HRESULT StartComponent(ComponentSession& component, Host& host, bool trace);
// With `trace`, the host calls since the host's log was last cleared.
void TraceHostCalls(const Host& host, bool trace);

// The cluster service the manager finds at its initialisation, for the
// Redis server of --cluster (null without it). Made before the component
// starts; the node joins once the component is initialised.
ZrCOM::ComPtr<RedisClusterService> MakeCluster(Host& host, const CubehostOptions& options);
// Joins the cluster: delivery and membership reach the manager through its
// admin interface. A node that cannot join says why and runs alone.
void JoinCluster(RedisClusterService& cluster, const ComponentSession& component, Host& host);

enum class RunOutcome { kDone, kNotCreated, kInitRefused, kJobFailed, kNoEarlierRun };

// Runs in the current folder, which is the working folder.
RunOutcome RunCubehost(const LoadedModule& module, const CubehostOptions& options);

}  // namespace CubeHost
