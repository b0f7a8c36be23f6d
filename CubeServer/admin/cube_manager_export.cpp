// Export of a definition's pooled cubes and of a report instance's cube data
// into an exchange folder, and the sizes recorded in a folder's info files.
// Exporting changes neither the pool nor the project's files.
#include <string>
#include <vector>

#include "CubeServer/admin/cube_exchange_folder.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/user_session.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;
using CubeInstLog::Trace;

// The pooled entries of one definition, in pool order.
std::vector<ZrBase::SmartPtrI<CubeInfo>> EntriesOfDefinition(CubePoolTable& pool, const GUID& definitionId) {
  // Works in two passes: the entries are gathered under the bucket locks, and the cubes are
  // examined only after those locks are gone. The result is a snapshot, so a cube in it may have
  // left the pool by the time the caller reaches it.
  std::vector<ZrBase::SmartPtrI<CubeInfo>> entries;
  for (uint32_t bucket = 0; bucket < pool.GetBucketCount(); ++bucket) {
    // The lock lasts for one turn of the loop, so no two buckets are held together. A cube added
    // to a bucket already visited is missed.
    auto access = pool.LockBucket(bucket);
    access.ForEach([&](const GUID&, CubeInfo& entry) { entries.emplace_back(&entry); });
  }
  std::vector<ZrBase::SmartPtrI<CubeInfo>> matching;
  for (auto& entry : entries) {
    CLYRCubeInst* const cube = entry->GetInstance();
    // Foreign cubes are left out, so only this server's own cubes of the definition are exported.
    if (cube != nullptr && !cube->IsForeign() && cube->GetField(&CubeInfoRecord::definitionId) == definitionId) {
      matching.push_back(std::move(entry));
    }
  }
  return matching;
}

// The definition's current version id, through the metadata.
HRESULT CurrentVersionId(ICLYRObjectSource* objectSource, const GUID& definitionId, GUID* versionId) {
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  if (const HRESULT hr = CubeDefinition::LoadDefinition(objectSource, definitionId, 0, definition); FAILED(hr)) {
    return hr;
  }
  return CubeDefinition::GetVersionId(definition.Get(), versionId);
}

}  // namespace

// Exports one cube at a time and stops at the first failure; cubes exported before it stay in the
// folder and stay counted. With three cubes, the second out of date and exportChanged false, the
// count is 1, the result is KPL_CUBE_EXPORT_FAIL and the third is not tried. A definition without
// pooled cubes gives S_OK and a count of 0.
HRESULT CLYRCubeManager::ExportCube(const GUID* definitionId, const std::u16string& baseFolder, IUnknown* saveObject,
                                    ULONG saveFlags, bool exportChanged, LONG* count) {
  if (count != nullptr) *count = 0;
  if (definitionId == nullptr || baseFolder.empty()) return E_INVALIDARG;
  try {
    ZrBase::SmartPtrI<CubePoolTable> pool;
    ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
    {
      // The lock covers only the copying of the pointers; the metadata reads and file writes below
      // run without it and rely on these references.
      ManagerLock hold(GetObjectLock());
      if (!initialised_) return CubeInstLog::Raise(KPL_CUBEMANANGER_NOT_INITIALIZED);
      pool = poolTable_;
      objectSource = objectSource_;
    }
    if (!objectSource) return E_POINTER;
    if (!pool) return E_UNEXPECTED;
    const std::u16string folder = CubeExchangeFolder::DefinitionFolder(baseFolder, *definitionId);
    if (const HRESULT hr = CubeExchangeFolder::Ensure(folder); FAILED(hr)) return hr;

    for (const ZrBase::SmartPtrI<CubeInfo>& entry : EntriesOfDefinition(*pool, *definitionId)) {
      CLYRCubeInst* const cube = entry->GetInstance();
      const CubeInfoRecord r = cube->GetRecord();
      // Compares the entries themselves, not just the id: a cube that was removed since the
      // snapshot, or whose id now belongs to a newer entry, is skipped without an error.
      if (ZrBase::AttachPtr(pool->Find(r.cubeInstanceId)).Get() != entry.Get()) continue;
      GUID currentVersion{};
      // Read again for each cube, so a definition changed during a long export is noticed at the
      // next one. A failed read ends the export even when exportChanged is set.
      if (const HRESULT hr = CurrentVersionId(objectSource.Get(), r.definitionId, &currentVersion); FAILED(hr)) {
        return hr;
      }
      if (currentVersion != r.definitionVersionId && !exportChanged) {
        CubeInstLog::Error("Failed to export cube %1. The cube may have been changed. Please republish cube.",
                           r.cubeInstanceId);
        return CubeInstLog::Raise(KPL_CUBE_EXPORT_FAIL, std::u16string_view(r.name));
      }
      if (const HRESULT hr = cube->Export(folder, saveObject, static_cast<LONG>(saveFlags)); FAILED(hr)) {
        CubeInstLog::Error("Failed to export cube %1 to %2, error = %3", r.cubeInstanceId, baseFolder,
                           ZrLog::Hex(hr));
        return hr;
      }
      if (count != nullptr) ++*count;
      Trace("Cube \"%1\" with id %2 has been exported to %3", r.name, r.cubeInstanceId, baseFolder);
    }
    return S_OK;
  } catch (...) {
    return ComEntryFailed("CLYRCubeManager::ExportCube", std::current_exception());
  }
}

// Takes the data from the report instance, not from the pool: a temporary cube is filled from the
// instance, exported and released on return. It is never entered in the pool.
HRESULT CLYRCubeManager::ExportCubeByDefinition(ICLYRReportInstance* instance, const std::u16string& baseFolder,
                                                ULONG saveFlags, IUnknown* saveObject, bool exportChanged) {
  if (instance == nullptr || baseFolder.empty()) return E_INVALIDARG;
  try {
    GUID definitionId{};
    GUID versionId{};
    if (const HRESULT hr = GetDefinitionIds(instance, &definitionId, &versionId); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
    std::u16string cubeDirectory;
    {
      ManagerLock hold(GetObjectLock());
      objectSource = objectSource_;
      cubeDirectory = cubeDirectory_;
    }
    if (!objectSource) return KPL_CUBEMANANGER_NOT_INITIALIZED;

    GUID currentVersion{};
    const HRESULT found = CurrentVersionId(objectSource.Get(), definitionId, &currentVersion);
    // A definition missing from the metadata is tolerated here, unlike in ExportCube: there is no
    // current version to compare with, so the check below is skipped and the instance's data is
    // still exported.
    if (FAILED(found) && found != kObjectSourceNotFound) return found;
    if (SUCCEEDED(found) && currentVersion != versionId && !exportChanged) {
      CubeInstLog::Error("Failed to export cube with definition id %1. The cube definition has been changed.",
                         definitionId);
      return CubeInstLog::Raise(KPL_CUBE_EXPORT_FAIL, definitionId);
    }
    const std::u16string folder = CubeExchangeFolder::DefinitionFolder(baseFolder, definitionId);
    if (const HRESULT hr = CubeExchangeFolder::Ensure(folder); FAILED(hr)) return hr;

    CComObject<CLYRCubeInst>* created = nullptr;
    if (FAILED(CLYRCubeInst::Create(&created)) || created == nullptr) return E_OUTOFMEMORY;
    // From here the smart pointer owns the temporary cube, so every return below releases it.
    const ZrCOM::ComPtr<CLYRCubeInst> cube = ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
    if (const HRESULT hr = cube->InitDuplicate(instance, cubeDirectory); FAILED(hr)) return hr;

    // The caller's save object takes precedence; without one, the instance's user session is used,
    // and a missing session fails with E_NOINTERFACE.
    ZrCOM::ComPtr<IUnknown> saveWith(saveObject);
    if (!saveWith) {
      ZrCOM::ComPtr<IUnknown> session;
      if (const HRESULT hr = instance->GetUserSession(session.Receive()); FAILED(hr)) return hr;
      ZrCOM::ComPtr<ICLYRUserSession> userSession;
      if (!session || FAILED(session.As(&userSession)) || !userSession) return E_NOINTERFACE;
      saveWith = ZrCOM::ComPtr<IUnknown>(userSession.Get());
    }
    return cube->Export(folder, saveWith.Get(), static_cast<LONG>(saveFlags));
  } catch (...) {
    return ComEntryFailed("CLYRCubeManager::ExportCubeByDefinition", std::current_exception());
  }
}

HRESULT CLYRCubeManager::GetCubeSizeFromInfoFiles(const std::u16string& folder, LONG* totalKB) {
  if (totalKB == nullptr) return E_INVALIDARG;
  *totalKB = 0;
  try {
    if (!ZrFileSystem::IsDirectory(folder)) {
      CubeInstLog::Error("Get cube size from cube info file: %1 is not a valid directory", folder);
      return CubeExchangeFolder::kFolderFailed;
    }
    const auto files = CubeExchangeFolder::ListInfoFiles(folder);
    // A folder without info files is not an error: the total stays 0 and the result is S_OK.
    if (files->GetCount() == 0) {
      Trace("Get cube size from cube info file: %1 does not contain any valid cube info files", folder);
      return S_OK;
    }
    // Summed in 64 bits and capped when handed out: two cubes of 1,500,000,000 KB add up to
    // 3,000,000,000, which is returned as 2,147,483,647.
    int64_t total = 0;
    for (const std::u16string& file : *files) {
      // A fresh entry for each file keeps values of one info file from carrying over into the
      // next; none of them enters the pool.
      ZrBase::SmartPtrI<CubeInfo> entry = MakeCounted<CubeInfo>();
      CLYRCubeInst* const cube = entry->GetInstance();
      if (cube == nullptr) return E_OUTOFMEMORY;
      // A file that does not read with exactly S_OK adds nothing and does not stop the scan, so
      // the total covers the readable files only.
      if (cube->ReadCubeInfoFile(file, true) == S_OK) total += cube->GetField(&CubeInfoRecord::sizeKB);
    }
    *totalKB = static_cast<LONG>(std::min<int64_t>(total, INT32_MAX));
    return S_OK;
  } catch (const ZrBase::Message& failure) {
    // The total is stored only after the last file, so the caller finds 0 here, not a partial sum.
    CubeInstLog::Error("Get cube size from cube info file: %1 is not a valid directory", folder);
    return CubeExchangeFolder::kFolderFailed;
  } catch (...) {
    return ComEntryFailed("CLYRCubeManager::GetCubeSizeFromInfoFiles", std::current_exception());
  }
}
