// The ICLYRCubeInst slots: each empties the caller's holder (closing what it
// held through that stream's own cube), opens through the object store and
// gives the new stream to the holder with this cube as its owner.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/com_entry_guard.h"

namespace {

// Common path of the four open slots: the publishing flag picks the object folder and the write
// flag the direction. The store's result is returned unchanged, so a refused open reaches the
// caller as S_FALSE with the holder left empty.
HRESULT OpenInto(CLYRCubeInst& cube, ICLYRReportInstance* token, const GUID* objectId, bool publishing, bool write,
                 LONG version, ObjectStreamHolder* holder, LONG* storedVersion) {
  if (objectId == nullptr || holder == nullptr) return E_POINTER;
  // Closing has to come before opening: the store answers S_FALSE for an object that is still open
  // in the same folder, so reopening one object through the same holder would otherwise be
  // refused.
  if (const HRESULT hr = holder->Close(); FAILED(hr)) return hr;
  IUnknown* stream = nullptr;
  const HRESULT hr =
      cube.GetObjectStore().OpenObject(token, *objectId, publishing, write, version, storedVersion, &stream);
  // S_FALSE is a success code that comes without a stream, so the test is for S_OK exactly and not
  // for SUCCEEDED.
  if (hr == S_OK) holder->Assign(stream, cube.AsCubeInst());
  return hr;
}

}  // namespace

HRESULT CLYRCubeInst::OpenObjectForWrite(ICLYRReportInstance* token, const GUID* objectId, LONG version,
                                         ObjectStreamHolder* holder) {
  return GuardComEntry("CLYRCubeInst::OpenObjectForWrite",
                       [&] { return OpenInto(*this, token, objectId, false, true, version, holder, nullptr); });
}

HRESULT CLYRCubeInst::OpenPublishingObjectForWrite(ICLYRReportInstance* token, const GUID* objectId, LONG version,
                                                   ObjectStreamHolder* holder) {
  return GuardComEntry("CLYRCubeInst::OpenPublishingObjectForWrite",
                       [&] { return OpenInto(*this, token, objectId, true, true, version, holder, nullptr); });
}

HRESULT CLYRCubeInst::OpenObjectForRead(ICLYRReportInstance* token, const GUID* objectId, LONG highestVersion,
                                        ObjectStreamHolder* holder, LONG* storedVersion) {
  // Here the version is an upper limit and not a value to store; the version found in the file
  // goes back through storedVersion.
  return GuardComEntry("CLYRCubeInst::OpenObjectForRead", [&] {
    return OpenInto(*this, token, objectId, false, false, highestVersion, holder, storedVersion);
  });
}

HRESULT CLYRCubeInst::OpenPublishingObjectForRead(ICLYRReportInstance* token, const GUID* objectId,
                                                  LONG highestVersion, ObjectStreamHolder* holder,
                                                  LONG* storedVersion) {
  return GuardComEntry("CLYRCubeInst::OpenPublishingObjectForRead", [&] {
    return OpenInto(*this, token, objectId, true, false, highestVersion, holder, storedVersion);
  });
}

HRESULT CLYRCubeInst::CloseObject(IUnknown* stream) {
  // The store finds the entry by the pointer value, so this must be the stream as it was handed
  // out.
  return GuardComEntry("CLYRCubeInst::CloseObject", [&] { return objectStore_->CloseObject(stream); });
}
