/*
 * Reads the identity of an open handle, or of whatever a path currently opens, by way of a
 * short-lived probe handle.
 */
#include "CubeServer/filesystem/file_identity.h"

namespace ZrFileSystem {

bool GetHandleIdentity(ZrWin32::HANDLE handle, FileIdentity& identity) {
  ZrWin32::BY_HANDLE_FILE_INFORMATION information{};
  if (!ZrWin32::GetFileInformationByHandle(handle, &information)) return false;
  // Assigned only after a successful query, so a failure leaves the caller's value untouched.
  identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  return true;
}

ProbeResult ProbePathIdentity(std::u16string_view path, FileIdentity& identity) {
  // Zero access asks for metadata only, so the probe needs no read or write permission.
  const ZrWin32::HANDLE probe = ZrWin32::CreateFileW(path, 0, kShareAll, ZrWin32::OPEN_EXISTING, 0);
  if (probe == ZrWin32::INVALID_HANDLE_VALUE) return ProbeResult::kNotOpened;
  const bool queried = GetHandleIdentity(probe, identity);
  ZrWin32::CloseHandle(probe);
  return queried ? ProbeResult::kFound : ProbeResult::kQueryFailed;
}

}  // namespace ZrFileSystem
