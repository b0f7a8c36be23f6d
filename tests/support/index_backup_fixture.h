// What the index backup tests share: a manager whose backup fields a test
// sets directly (no host: the project folder, tables and flags are filled in
// as Init would), in a scratch folder reachable as drive T:, and a reader of
// its index files.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "CubeServer/manager/tables/master_index_file.h"
#include "platform/com/com_object.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/write_block_stream.h"
#include "tests/support/manager_fixture.h"
#include "tests/support/manager_tables_fixture.h"

namespace IndexBackupTest {

class BackupManager : public CLYRCubeManager {
 public:
  using CLYRCubeManager::backupDelaySeconds_;
  using CLYRCubeManager::backupEvent_;
  using CLYRCubeManager::backupRequests_;
  using CLYRCubeManager::backupThread_;
  using CLYRCubeManager::backupThreadAlive_;
  using CLYRCubeManager::clusterNodeCount_;
  using CLYRCubeManager::cubeCount_;
  using CLYRCubeManager::cubeDirectory_;
  using CLYRCubeManager::encryptionMode_;
  using CLYRCubeManager::indexCheckMinutes_;
  using CLYRCubeManager::initialised_;
  using CLYRCubeManager::keyManager_;
  using CLYRCubeManager::lastBackup_;
  using CLYRCubeManager::lastIndexCheck_;
  using CLYRCubeManager::loadAtStartIds_;
  using CLYRCubeManager::loaderThread_;
  using CLYRCubeManager::loadingAtStart_;
  using CLYRCubeManager::lookupTable_;
  using CLYRCubeManager::partialEncryptionKey_;
  using CLYRCubeManager::poolTable_;

  // What Init leaves behind: tables of 8 buckets, the folder, the flag.
  void PrepareAsInit(const std::u16string& directory, int32_t mode = -3, KeyManager::KeyManager* keys = nullptr) {
    cubeDirectory_ = directory;
    encryptionMode_ = mode;
    if (mode == 1) partialEncryptionKey_ = "0123456789ABCDEF";
    if (keys != nullptr) keyManager_ = keys;
    lookupTable_ = MakeCounted<CubeLookupTable>(8, 3, keys);
    poolTable_ = MakeCounted<CubePoolTable>(8, 3, keys);
    lastBackup_ = lastIndexCheck_ = ZrDataType::DateTime::NowUTC();
    initialised_ = true;
  }
};

inline ZrCOM::ComPtr<BackupManager> MakeBackupManager() {
  CComObject<BackupManager>* created = nullptr;
  EXPECT_EQ(CComObject<BackupManager>::CreateInstance(&created), S_OK);
  return ZrCOM::ComPtr<BackupManager>(created);
}

// The project folder T:\project and its files.
class ProjectFolder {
 public:
  ProjectFolder() { std::filesystem::create_directory(Native()); }
  std::u16string Module() const { return u"T:\\project"; }
  std::filesystem::path Native(const std::string& name = {}) const {
    return name.empty() ? std::filesystem::path(tables_.Native("project")) : std::filesystem::path(tables_.Native("project")) / name;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Native(name)); }
  std::string Read(const std::string& name) const {
    std::ifstream in(Native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Native(name), std::ios::binary | std::ios::trunc) << content;
  }
  // Every file with its content.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Native())) {
      if (entry.is_regular_file()) files[entry.path().filename().string()] = Read(entry.path().filename().string());
    }
    return files;
  }
  const manager_tables_test::TableFolder& Tables() const { return tables_; }

 private:
  manager_tables_test::TableFolder tables_;
};

// Log records of the manager's routers down to Trace.
class TraceLog {
 public:
  TraceLog() : configuration_("Cube Server:Trace,COM:Error") {}
  bool Has(const std::string& level, const std::string& text) const {
    const auto records = capture_.GetRecords();
    return std::any_of(records.begin(), records.end(),
                       [&](const ZrLog::Record& r) { return r.level == level && r.text == text; });
  }
  // Records of the level whose text begins with `start`.
  size_t CountStarting(const std::string& level, const std::string& start) const {
    const auto records = capture_.GetRecords();
    return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const ZrLog::Record& r) {
      return r.level == level && r.text.rfind(start, 0) == 0;
    }));
  }
  void Clear() { capture_.Clear(); }

 private:
  ZrLog::ScopedConfiguration configuration_;
  ZrLog::RecordCapture capture_;
};

inline std::string Bytes(ZrSerialization::WriteBlockStream& stream) {
  const ZrDataType::Binary content = stream.TakeContent();
  return std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize());
}

// A plain master file's bytes, as written by a well-behaved writer.
inline std::string MasterBytes(uint32_t bucketCount, const std::vector<GUID>* ids) {
  auto stream = MasterIndexFile::Write(-3, nullptr, bucketCount, ids);
  return Bytes(*stream);
}

}  // namespace IndexBackupTest
