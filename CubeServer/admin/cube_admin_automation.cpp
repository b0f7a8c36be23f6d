// The automation admin interface: each slot reads its cube id from a GUID
// text (a bad text is E_INVALIDARG before anything else), runs the native
// slot and, when that gave 0, hands out the automation form of its result.
// The result of that last query is not looked at.
#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/include/general_cube_info_interfaces.h"
#include "CubeServer/manager/cube_manager.h"
#include "platform/base/guid_text.h"

namespace {

bool ReadCubeId(BSTR text, GUID* id) { return text != nullptr && ZrBase::String2Guid(text, *id); }

// Runs `action` with the cube id of `text`.
template <class Action>
HRESULT WithCubeId(BSTR text, Action action) {
  GUID id{};
  if (!ReadCubeId(text, &id)) return E_INVALIDARG;
  return action(id);
}

// Hands out `native`'s `Automation` interface when the native slot gave 0
// (run the slot before: `native` is its out value).
template <class Automation, class Native>
HRESULT HandOut(HRESULT nativeResult, Native* native, Automation** out) {
  if (nativeResult == S_OK && native != nullptr) {
    native->QueryInterface(IID_OF<Automation>(), reinterpret_cast<void**>(out));
  }
  return nativeResult;
}

}  // namespace

HRESULT CLYRCubeManager::GetAllCubeInfos(LONG option, LONG first, LONG last, ILYRCubeInfos** infos) {
  if (infos == nullptr) return E_POINTER;
  *infos = nullptr;
  ZrCOM::ComPtr<ICLYRCubeInfos> native;
  const HRESULT hr = GetAllCubeInfos(option, first, last, native.Receive());
  return HandOut(hr, native.Get(), infos);
}

HRESULT CLYRCubeManager::GetCubeInfo(BSTR cubeId, LONG unused, ILYRCubeInfo** info) {
  GUID id{};
  if (!ReadCubeId(cubeId, &id)) return E_INVALIDARG;
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ZrCOM::ComPtr<ICLYRCubeInfo> native;
  const HRESULT hr = GetCubeInfo(id, unused, native.Receive());
  return HandOut(hr, native.Get(), info);
}

HRESULT CLYRCubeManager::GetCubeInfosByCubeID(BSTR definitionId, LONG unused, ILYRCubeInfos** infos) {
  GUID id{};
  if (!ReadCubeId(definitionId, &id)) return E_INVALIDARG;
  if (infos == nullptr) return E_POINTER;
  *infos = nullptr;
  ZrCOM::ComPtr<ICLYRCubeInfos> native;
  const HRESULT hr = GetCubeInfosByCubeID(id, unused, native.Receive());
  return HandOut(hr, native.Get(), infos);
}

HRESULT CLYRCubeManager::DeleteCube(BSTR cubeId, LONG scope) {
  return WithCubeId(cubeId, [&](const GUID& id) { return DeleteCube(id, scope, false); });
}

HRESULT CLYRCubeManager::ActivateCube(BSTR cubeId, LONG scope) {
  return WithCubeId(cubeId, [&](const GUID& id) { return ActivateCube(id, scope); });
}

HRESULT CLYRCubeManager::DeactivateCube(BSTR cubeId, LONG scope) {
  return WithCubeId(cubeId, [&](const GUID& id) { return DeactivateCube(id, scope); });
}

HRESULT CLYRCubeManager::RefreshCube(BSTR /*cubeId*/, LONG /*scope*/) { return E_NOTIMPL; }
HRESULT CLYRCubeManager::UpdateLinkedReports() { return E_NOTIMPL; }

// The index files are backed up (without the persist pass) whatever the
// persist gave.
HRESULT CLYRCubeManager::PersistCube(BSTR cubeId, LONG scope) {
  return WithCubeId(cubeId, [&](const GUID& id) {
    const HRESULT persisted = PersistCube(id, scope);
    BackupCache(true);
    return persisted;
  });
}

HRESULT CLYRCubeManager::PageInCube(BSTR cubeId, LONG scope) {
  return WithCubeId(cubeId, [&](const GUID& id) { return PageInCube(id, scope); });
}

HRESULT CLYRCubeManager::PageOutCube(BSTR cubeId, LONG scope) {
  return WithCubeId(cubeId, [&](const GUID& id) { return PageOutCube(id, scope); });
}

HRESULT CLYRCubeManager::GetGeneralCubeInfo(ILYRGeneralCubeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ZrCOM::ComPtr<ICLYRGeneralCubeInfo> native;
  const HRESULT hr = GetGeneralCubeInfo(native.Receive());
  return HandOut(hr, native.Get(), info);
}
