/*
 * Builds the class table on first use and returns the same array afterwards.
 */
#include "CubeServer/component/object_map.h"

#include "CubeServer/component/cube_net_server.h"
#include "CubeServer/component/cube_server.h"
#include "CubeServer/component/registry_scripts.h"
#include "CubeServer/include/cube_server_interfaces.h"

ZrCOM::ObjectMapEntry* GetObjectMap() {
  // The script pointers from c_str() stay valid because GetRegistryScript returns references to
  // static strings.
  static ZrCOM::ObjectMapEntry objectMap[] = {
      ZrCOM::ObjectEntry<CLYRCubeServer>(
          CLSID_LYRCubeServer, ModuleResource::GetRegistryScript(ModuleResource::kCubeServerScript).c_str()),
      ZrCOM::ObjectEntry<CLYRCubeNetServer>(
          CLSID_LYRCubeNetServer, ModuleResource::GetRegistryScript(ModuleResource::kCubeNetServerScript).c_str()),
      {},
  };
  return objectMap;
}
