// What the cube-file operations share: the module's key manager, the
// readers' file-lock time-out, and the error raised when a write throws.
#pragma once

#include <string>
#include <string_view>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/cube_inst_status.h"
#include "CubeServer/include/status_codes.h"
#include "platform/base/message.h"
#include "platform/com/com_ptr.h"
#include "platform/datatype/binary.h"
#include "platform/encryption/key_manager.h"

namespace CubeFileSupport {

// The module's key manager, or null when none is held.
inline HRESULT TakeKeyManager(ZrCOM::ComPtr<KeyManager::KeyManager>& keyManager) {
  ModuleGlobals* globals = ModuleGlobalsHolder::Get();
  return globals == nullptr ? S_OK : globals->GetKeyManager(keyManager.Receive());
}

// How long a reader of a cube-info file waits for its shared lock.
inline uint32_t FileLockTimeout() {
  ModuleGlobals* globals = ModuleGlobalsHolder::Get();
  const int32_t timeout = globals == nullptr ? kDefaultFileLockTimeoutMs : globals->GetFileLockTimeout();
  return timeout < 0 ? 0u : static_cast<uint32_t>(timeout);
}

// A write that threw: KPL_PERSIST_FILE_EXECPTION with the path, the text and
// the code; the persist's own code is returned.
inline HRESULT RaiseWriteException(std::u16string_view path, const ZrBase::Message& failure) {
  CubeInstLog::Raise(KPL_PERSIST_FILE_EXECPTION, path, failure.GetFullText(), failure.GetID());
  return CubeFileResult::kPersistFailed;
}

// Reads a whole file under its shared lock, waited for up to the time-out:
// 0; 0x800645DE after raising `lockFailure` when the lock is not had;
// E_UNEXPECTED for an empty file. Throws ZrBase::Message.
HRESULT ReadWholeFile(const std::u16string& path, HRESULT lockFailure, ZrDataType::Binary& bytes);

}  // namespace CubeFileSupport
