// CLYRCubeManager: construction, destruction and the error-info answer.
#include "CubeServer/manager/cube_manager.h"

#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/manager/backup/cube_manager_restore_state.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/encryption/key_manager.h"
#include "platform/synch/lock_category.h"

CLYRCubeManager::CLYRCubeManager()
    : CComObjectRootEx(ZrSynch::LockCategory::kManager),
      // Created set: the backup thread's first pass is a backup, one delay
      // after the start.
      backupEvent_(ZrSynch::CreateEvent(1, true).release()),
      clusterLock_(ZrSynch::LockCategory::kCluster),
      hostObjectsLock_(ZrSynch::LockCategory::kLeaf) {}

// Uninit leaves nothing for the destructor but memory: it empties every field
// it releases, so nothing is released twice. A manager whose Init failed is
// not initialised and its held objects go with their fields.
CLYRCubeManager::~CLYRCubeManager() {
  if (initialised_) Uninit();
  // A manager taken out of service without its shut-down may still run its
  // threads (a backup that a request started); they end before the fields
  // they read go.
  std::unique_ptr<ZrSynch::Thread> loaderThread;
  std::unique_ptr<ZrSynch::Thread> backupThread;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    loadingAtStart_ = false;
    loaderThread = std::move(loaderThread_);
    backupThread = std::move(backupThread_);
    if (backupThread) backupEvent_->Set();
  }
  loaderThread.reset();
  backupThread.reset();
  // The marks are kept by address: a manager made later at this address must
  // not inherit them.
  CubeManagerRestoreState::Clear(this);
}

HRESULT CLYRCubeManager::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == IID_OF<ILYRCubeAdmin>() || iid == IID_OF<ICLYRCubeAdmin>() ? S_OK : S_FALSE;
}
