// CreateCLYRCubeAdmin: the export that makes a cube manager nobody has
// initialised and hands out its native admin interface (the caller takes the
// first reference); null when it cannot be made.
#include "CubeServer/manager/cube_manager_admin_entry.h"

#include "CubeServer/manager/cube_manager.h"
#include "platform/com/com_object.h"

extern "C" __attribute__((visibility("default"))) ICLYRCubeAdmin* CreateCLYRCubeAdmin() {
  CComObject<CLYRCubeManager>* created = nullptr;
  if (FAILED(CComObject<CLYRCubeManager>::CreateInstance(&created)) || created == nullptr) return nullptr;
  ICLYRCubeAdmin* admin = static_cast<ICLYRCubeAdmin*>(created);
  admin->AddRef();
  return admin;
}
