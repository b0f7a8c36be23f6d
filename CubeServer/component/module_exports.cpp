// Exported entry points of libCubeServer.so. The component issue fills them in;
// until then the module answers that it can unload.
#include "platform/com/types.h"

#define CUBESERVER_EXPORT extern "C" __attribute__((visibility("default")))

CUBESERVER_EXPORT HRESULT DllCanUnloadNow() { return S_OK; }
