// What the tests of the manager's tables share: a scratch folder reachable as
// drive T: (with the deletion staging folder inside it), a key manager for
// whole-stream encryption, keys aimed at chosen buckets, users, prompt-answer
// objects of the host stand-in, and a canonical description of a look-up
// item that does not depend on its map order.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/tables/cube_lookup_item.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "CubeServer/manager/tables/pool_entry.h"
#include "CubeServer/manager/tables/rc_hash_table.h"
#include "host/host.h"
#include "host/prompt_answers.h"
#include "platform/base/utf.h"
#include "platform/encryption/key_manager.h"
#include "platform/win32/path_map.h"

namespace manager_tables_test {

using PoolTable = RCHashTable<CubeInfo, GUID, LYRIDHashFunction, ZrSynch::LockCategory::kPoolBucket>;
using LookupTable = RCHashTable<CubeLKUPItem, CubeLKUPKey, CubeLKUPHashFun, ZrSynch::LockCategory::kLookupBucket>;
using KeyManagerPtr = ZrBase::SmartPtrI<KeyManager::KeyManager>;

template <class Table>
ZrBase::SmartPtrI<Table> MakeTable(uint32_t bits, KeyManager::KeyManager* keyManager = nullptr) {
  return MakeCounted<Table>(static_cast<int32_t>(1u << (bits & 31)), bits, keyManager);
}

// A key whose first word is `bucket` + (serial << 20): it lies in bucket
// `bucket` of every table of up to 2^20 buckets with bucket < its size.
inline GUID KeyInBucket(uint32_t bucket, uint32_t serial) {
  GUID key{};
  key.Data1 = bucket | (serial << 20);
  key.Data2 = static_cast<uint16_t>(serial);
  key.Data3 = static_cast<uint16_t>(serial >> 16);
  for (int i = 0; i < 8; ++i) key.Data4[i] = static_cast<uint8_t>(serial * 31 + i);
  return key;
}

// A user record with `pairs` connection pairs and a login name.
inline ZrCOMShared::CacheUserStruct User(uint32_t seed, uint32_t pairs = 1) {
  ZrCOMShared::DBConnectionPairSet set;
  for (uint32_t i = 0; i < pairs; ++i) set.insert({KeyInBucket(seed, 1000 + i), KeyInBucket(seed, 2000 + i)});
  ZrCOMShared::CacheUserStruct user;
  user.set_DBConnectionID(std::move(set));
  user.put_WHLoginName(u"login-" + std::u16string(1, static_cast<char16_t>(u'a' + seed % 26)));
  return user;
}

// A prompt-answer object of the host with these answers.
inline ZrCOM::ComPtr<ICLYRPromptAnswers> MakeAnswers(CubeHost::Host& host, CubeHost::PromptAnswerList answers) {
  ZrCOM::ComPtr<IUnknown> created;
  EXPECT_EQ(host.Objects()->CreateObject(ObjectType::kPromptAnswers, 0, created.Receive()), S_OK);
  CubeHost::OwnObject<CubeHost::PromptAnswers>(created.Get())->SetAnswers(std::move(answers));
  ZrCOM::ComPtr<ICLYRPromptAnswers> typed;
  EXPECT_EQ(created.As(&typed), S_OK);
  return typed;
}

// A level-2 key built from answers as the request road builds it.
inline CLYRReportCacheL2MapKey KeyFromAnswers(CubeHost::Host& host, CubeHost::PromptAnswerList answers) {
  CLYRReportCacheL2MapKey key;
  EXPECT_EQ(key.SetFromPromptAnswers(MakeAnswers(host, std::move(answers)).Get(), -3, nullptr, true), S_OK);
  return key;
}

// One line per level-1 entry: the level-2 blob's bytes, the ids, the user
// record and the cube GUID, sorted; the item key first.
inline std::vector<std::string> Describe(const CubeLKUPItem& item) {
  auto hex = [](const void* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return text;
  };
  std::vector<std::string> lines;
  for (const auto& [level2, level1] : item.Entries()) {
    std::string blob = "blob:";
    if (level2.GetBlob()) {
      for (const auto& buffer : level2.GetBlob()->GetContent()) blob += hex(buffer.GetData(), buffer.GetSize()) + "|";
    }
    for (const auto& [key, cubeId] : level1->Entries()) {
      std::string line = blob + " ids:";
      for (int32_t id : key.GetIds()) line += std::to_string(id) + ",";
      std::u16string connections;
      std::u16string logins;
      std::u16string name;
      key.GetUser().get_DBConnectionID(connections);
      key.GetUser().get_DBLoginID(logins);
      key.GetUser().get_WHLoginName(name);
      line += " user:" + ZrBase::WideCharToUTF8Lossy(connections + u"/" + logins + u"/" + name);
      line += " cube:" + hex(&cubeId, sizeof cubeId);
      lines.push_back(std::move(line));
    }
  }
  std::sort(lines.begin(), lines.end());
  lines.insert(lines.begin(), "key:" + hex(&item.GetKey(), sizeof(GUID)));
  return lines;
}

// A pool entry whose instance has the id.
inline ZrBase::SmartPtrI<CubeInfo> MakeEntry(const GUID& id) {
  ZrBase::SmartPtrI<CubeInfo> entry = MakeCounted<CubeInfo>();
  entry->GetInstance()->SetID(id);
  return entry;
}

// Scratch folder on drive T: with the deletion staging folder inside it.
class TableFolder {
 public:
  TableFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tables-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    ZrWin32::SetDriveRoot(u'T', root_);
    const char* previous = std::getenv("CUBESERVER_TEMP");
    hadTemp_ = previous != nullptr;
    if (hadTemp_) savedTemp_ = previous;
    std::filesystem::create_directory(root_ + "/.staging");
    ::setenv("CUBESERVER_TEMP", (root_ + "/.staging").c_str(), 1);
  }
  ~TableFolder() {
    if (hadTemp_) {
      ::setenv("CUBESERVER_TEMP", savedTemp_.c_str(), 1);
    } else {
      ::unsetenv("CUBESERVER_TEMP");
    }
    ZrWin32::SetDriveRoot(u'T', "");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TableFolder(const TableFolder&) = delete;
  TableFolder& operator=(const TableFolder&) = delete;

  // The module path of a file prefix ("CubePool" -> T:\CubePool).
  std::u16string Prefix(const std::u16string& name) const { return u"T:\\" + name; }
  std::string Native(const std::string& name) const { return root_ + "/" + name; }

  bool Exists(const std::string& name) const { return std::filesystem::exists(Native(name)); }
  // Changes whenever the file is replaced.
  ino_t Identity(const std::string& name) const {
    struct stat info{};
    return ::stat(Native(name).c_str(), &info) == 0 ? info.st_ino : 0;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Native(name), std::ios::binary | std::ios::trunc) << content;
  }
  // The names of the files in the folder, sorted (the staging folder left out).
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A key manager over a new 32-byte key file.
  KeyManagerPtr MakeKeyManager(char fill = 'k') const {
    const std::string file = Native("table.key");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(32, fill);
    ::chmod(file.c_str(), 0600);
    KeyManager::KeyManager* raw = nullptr;
    ZrBase::Message error;
    EXPECT_EQ(KeyManager::KeyManager::CreateFromKeyFile(file, &raw, &error), S_OK) << error.GetFullTextUTF8();
    std::filesystem::remove(file);
    KeyManagerPtr manager;
    manager.Attach(raw);
    return manager;
  }

 private:
  std::string root_;
  bool hadTemp_ = false;
  std::string savedTemp_;
};

}  // namespace manager_tables_test
