// The module's load and unload. At load the module object is initialised with
// the object map and the module globals are acquired; at unload they are
// released and the module object terminated. A start that fails leaves the
// module not started: the exports then answer E_UNEXPECTED. Neither step lets
// an exception out.
#pragma once

#include "platform/com/module.h"

namespace ModuleEntry {

// True after a successful load, until unload.
bool IsStarted() noexcept;
CComModule& GetModule();

// Run by the module's load object; also used by tests to unload and load again.
bool Load() noexcept;
void Unload() noexcept;

}  // namespace ModuleEntry
