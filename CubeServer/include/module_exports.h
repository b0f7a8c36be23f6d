// The entry points libCubeServer.so exports, and their types for a host that
// looks them up with dlsym.
#pragma once

#include "CubeServer/include/component_interfaces.h"

extern "C" {
HRESULT DllCanUnloadNow();
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
ILYRComponent* CreateCLYRCubeServer();
}

namespace ModuleExport {
using CanUnloadNow = HRESULT (*)();
using GetClassObject = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using RegisterServer = HRESULT (*)();
using UnregisterServer = HRESULT (*)();
using CreateCubeServer = ILYRComponent* (*)();
}  // namespace ModuleExport
