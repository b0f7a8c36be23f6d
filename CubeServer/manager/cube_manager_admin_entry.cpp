// CreateCLYRCubeAdmin: the export that makes a cube manager nobody has
// initialised and hands out its native admin interface (the caller takes the
// first reference).
#include "CubeServer/manager/cube_manager_admin_entry.h"

// The manager answers its admin interfaces once the admin operations exist;
// until then this build has no admin object to hand out and answers null, as
// it does when memory runs out.
extern "C" __attribute__((visibility("default"))) ICLYRCubeAdmin* CreateCLYRCubeAdmin() { return nullptr; }
