/*
 * Chooses a router afresh on each call: the module globals' one while a globals object is held,
 * otherwise one from a private set. Callers should therefore not keep the returned reference
 * across a change of the globals.
 */
#include "CubeServer/manager/tables/hash_table_log.h"

#include <memory>

#include "CubeServer/component/module_globals.h"
#include "platform/log/router.h"
#include "platform/synch/lock_category.h"

namespace HashTableLog {

namespace {

struct OwnRouters {
  std::shared_ptr<ZrLog::Router> cacheTrace =
      ZrLog::CreateRouter("Report Server", "Cache Trace", ZrSynch::LockCategory::kLeaf);
  std::shared_ptr<ZrLog::Router> error = ZrLog::CreateRouter("Report Server", "Error", ZrSynch::LockCategory::kLeaf);
  std::shared_ptr<ZrLog::Router> fatal = ZrLog::CreateRouter("Report Server", "Fatal", ZrSynch::LockCategory::kLeaf);
};

// The function-local static is built once, even with several threads, on the first call that finds
// no globals.
const OwnRouters& Own() {
  static const OwnRouters routers;
  return routers;
}

}  // namespace

ZrLog::Router& CacheTrace() {
  if (ModuleGlobals* globals = ModuleGlobalsHolder::Get()) return globals->ReportServerCacheTrace();
  return *Own().cacheTrace;
}

ZrLog::Router& Error() {
  if (ModuleGlobals* globals = ModuleGlobalsHolder::Get()) return globals->ReportServerError();
  return *Own().error;
}

ZrLog::Router& Fatal() {
  if (ModuleGlobals* globals = ModuleGlobalsHolder::Get()) return globals->ReportServerFatal();
  return *Own().fatal;
}

}  // namespace HashTableLog
