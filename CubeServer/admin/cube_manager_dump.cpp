// Diagnostic copies of cubes: the cube file (by default its header only) and
// the cube-info file of loaded cubes, with the project's index files, written
// into a folder. Without a folder of the caller's they go to the cube
// directory's "CubeHeader" folder, never over a cube's own files.
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

// A cube is dumped only when it is active, filed and loaded.
constexpr uint32_t kDumpable = Status::kActive | Status::kFilesWritten | Status::kLoaded;
// The whole listing, without foreign and sample cubes.
constexpr LONG kListingOption = 1;

}  // namespace

// The cube directory, the pool and the listing of every local cube.
struct DumpScope : CLYRCubeManager {
  static HRESULT Take(CLYRCubeManager& manager, std::u16string& cubeDirectory,
                      ZrBase::SmartPtrI<CubePoolTable>& pool) {
    auto& fields = static_cast<DumpScope&>(manager);
    ManagerLock hold(manager.GetObjectLock());
    if (!fields.initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    cubeDirectory = fields.cubeDirectory_;
    pool = fields.poolTable_;
    return S_OK;
  }
};

namespace {

// The pooled instance of a listed cube info, held by `entry`.
CLYRCubeInst* PooledInstance(CubePoolTable* pool, ICLYRCubeInfo* item, ZrBase::SmartPtrI<CubeInfo>& entry) {
  GUID cubeId{};
  if (pool == nullptr || item == nullptr || FAILED(item->GetID(&cubeId))) return nullptr;
  entry = ZrBase::AttachPtr(pool->Find(cubeId));
  return entry ? entry->GetInstance() : nullptr;
}

HRESULT ListAllCubes(CLYRCubeManager& manager, ZrCOM::ComPtr<ICLYRCubeInfos>& infos) {
  if (const HRESULT hr = manager.GetAllCubeInfos(kListingOption, 1, -1, infos.Receive()); FAILED(hr)) return hr;
  return infos ? S_OK : E_POINTER;
}

std::u16string HeaderFolder(const std::u16string& cubeDirectory) {
  return ZrFileSystem::CombinePath(cubeDirectory, u"CubeHeader");
}

}  // namespace

HRESULT CLYRCubeManager::hDumpCubeHeader(CLYRCubeInst* cube, const std::u16string& folder, LONG& dumped,
                                         LONG& failed) {
  if (cube == nullptr) {
    ++failed;
    return E_POINTER;
  }
  const uint32_t status = cube->GetStatusWord();
  const GUID definitionId = cube->GetField(&ZrCOMShared::CubeInfoRecord::definitionId);
  if ((status & kDumpable) != kDumpable) {
    RequestRoad::Error("Cube Manager: Cube %1 is not dumped. Status conditions(A,L,F) are not satisfied.",
                       definitionId);
    ++failed;
    return E_INVALIDARG;
  }
  if (const HRESULT hr = cube->DumpCubeHeaderOnly(folder); FAILED(hr)) {
    RequestRoad::Error("Cube Manager: Failed to dump header of cube %1.", definitionId);
    ++failed;
    return hr;
  }
  ++dumped;
  return S_OK;
}

HRESULT CLYRCubeManager::DumpCubeHeaders(ULONG count, const GUID* definitionIds, LONG* dumped, LONG* failed) {
  // The counts are kept here and handed out only where the caller asked.
  LONG dumpedHere = 0;
  LONG failedHere = 0;
  auto handOut = [&](HRESULT hr) {
    if (dumped != nullptr) *dumped = dumpedHere;
    if (failed != nullptr) *failed = failedHere;
    return hr;
  };
  handOut(S_OK);
  ZrCOM::ComPtr<ICLYRCubeInfos> infos;
  if (const HRESULT hr = ListAllCubes(*this, infos); FAILED(hr)) return hr;
  std::u16string cubeDirectory;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  if (const HRESULT hr = DumpScope::Take(*this, cubeDirectory, pool); FAILED(hr)) return hr;
  const std::u16string folder = HeaderFolder(cubeDirectory);
  EnsureCubeBackupDirectory(folder);

  LONG listed = 0;
  if (const HRESULT hr = infos->Count(&listed); FAILED(hr)) return hr;
  if (listed == 0) return S_OK;

  auto dumpItem = [&](LONG at) {
    ZrCOM::ComPtr<ICLYRCubeInfo> item;
    ZrBase::SmartPtrI<CubeInfo> entry;
    CLYRCubeInst* cube = nullptr;
    if (SUCCEEDED(infos->Item(at, item.Receive()))) cube = PooledInstance(pool.Get(), item.Get(), entry);
    hDumpCubeHeader(cube, folder, dumpedHere, failedHere);
  };
  if (definitionIds == nullptr || count == 0) {
    for (LONG at = 1; at <= listed; ++at) dumpItem(at);
  } else {
    for (ULONG n = 0; n < count; ++n) {
      // The first cube of the definition, in listing order.
      LONG match = 0;
      for (LONG at = 1; at <= listed && match == 0; ++at) {
        ZrCOM::ComPtr<ICLYRCubeInfo> item;
        GUID definitionId{};
        if (SUCCEEDED(infos->Item(at, item.Receive())) && item && SUCCEEDED(item->GetDefinitionID(&definitionId)) &&
            definitionId == definitionIds[n]) {
          match = at;
        }
      }
      if (match == 0) {
        ++failedHere;
        RequestRoad::Error("Cube Manager:Cube with ID %1 is not found on this server.", definitionIds[n]);
        continue;
      }
      dumpItem(match);
    }
  }
  if (dumpedHere > 0) CopyIndexFiles(folder);
  return handOut(S_OK);
}

HRESULT CLYRCubeManager::DumpCubeHeaderByDefinition(const GUID* definitionId, LPCOLESTR folder, LONG saveFlags) {
  if (definitionId == nullptr) return E_INVALIDARG;
  ZrCOM::ComPtr<ICLYRCubeInfos> infos;
  if (const HRESULT hr = ListAllCubes(*this, infos); FAILED(hr)) return hr;
  std::u16string cubeDirectory;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  if (const HRESULT hr = DumpScope::Take(*this, cubeDirectory, pool); FAILED(hr)) return hr;
  // Without a folder the dump goes where slot 53 puts it, not beside the
  // cube's own files.
  const std::u16string target =
      folder != nullptr && *folder != u'\0' ? std::u16string(folder) : HeaderFolder(cubeDirectory);
  EnsureCubeBackupDirectory(target);

  LONG listed = 0;
  if (const HRESULT hr = infos->Count(&listed); FAILED(hr)) return hr;
  for (LONG at = 1; at <= listed; ++at) {
    ZrCOM::ComPtr<ICLYRCubeInfo> item;
    GUID itemDefinition{};
    if (FAILED(infos->Item(at, item.Receive())) || !item || FAILED(item->GetDefinitionID(&itemDefinition)) ||
        itemDefinition != *definitionId) {
      continue;
    }
    ZrBase::SmartPtrI<CubeInfo> entry;
    CLYRCubeInst* const cube = PooledInstance(pool.Get(), item.Get(), entry);
    if (cube == nullptr) return KPL_CUBEENTRY_NOT_FOUND;
    const HRESULT dumped = cube->DumpCubeHeader(target, saveFlags);
    if (FAILED(dumped)) return dumped;
    CopyIndexFiles(target);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CLYRCubeManager::UpgradeCubesToMultiSource() {
  ZrCOM::ComPtr<ICLYRCubeInfos> infos;
  if (const HRESULT hr = ListAllCubes(*this, infos); FAILED(hr)) return hr;
  std::u16string cubeDirectory;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  if (const HRESULT hr = DumpScope::Take(*this, cubeDirectory, pool); FAILED(hr)) return hr;
  LONG listed = 0;
  if (const HRESULT hr = infos->Count(&listed); FAILED(hr)) return hr;
  for (LONG at = 1; at <= listed; ++at) {
    ZrCOM::ComPtr<ICLYRCubeInfo> item;
    if (FAILED(infos->Item(at, item.Receive())) || !item) {
      RequestRoad::Error("CLYRCubeManager::UpgradeCubesToMultiSource(): Unable to obtain cube info. Some cubes may "
                         "not be updated");
      continue;
    }
    LONG status = 0;
    if (const HRESULT hr = item->get_Status(&status); FAILED(hr)) return hr;
    const uint32_t bits = static_cast<uint32_t>(status);
    if ((bits & Status::kLoaded) == 0 || (bits & Status::kMultiSource) != 0) continue;
    ZrBase::SmartPtrI<CubeInfo> entry;
    CLYRCubeInst* const cube = PooledInstance(pool.Get(), item.Get(), entry);
    if (cube == nullptr) continue;
    // Loading converts the cube; one that cannot be paged out or in stays as
    // it is.
    if (FAILED(PageOutCubeInst(cube))) continue;
    PageInCubeInst(cube, nullptr, true, false, GUID_NULL, GUID_NULL);
  }
  return S_OK;
}
