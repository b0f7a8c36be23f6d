// The keys of the report look-up table.
//
// Level 0: CubeLKUPKey, the 16-byte id of the cube report definition, is the
// table key (hashed by its first 32-bit word, CubeLKUPHashFun).
// Level 1: CubeLKUPL1Key, the request's integer ids (its locale ids, or the
// single id a view report names) and the user's database-connection record,
// leads to the cube instance GUID. Keys are plain values; no lock of their
// own (the holder's look-up bucket lock guards them).
#pragma once

#include <cstdint>
#include <cstring>
#include <set>

#include "platform/com/guid.h"
#include "platform/comshared/cache_user_struct.h"

namespace ZrSerialization {
class WriteBlockStream;
class ReadBlockStream;
}  // namespace ZrSerialization

using CubeLKUPKey = GUID;

// The hash of a key is its first 32-bit word.
struct CubeLKUPHashFun {
  uint32_t operator()(const CubeLKUPKey& key) const noexcept {
    uint32_t word;
    std::memcpy(&word, &key, sizeof(word));
    return word;
  }
};

class CubeLKUPL1Key {
 public:
  static constexpr uint16_t kBlockId = 2000;

  CubeLKUPL1Key() = default;
  CubeLKUPL1Key(std::set<int32_t> ids, ZrCOMShared::CacheUserStruct user) : ids_(std::move(ids)), user_(std::move(user)) {}

  // Adds the ids to the set.
  void SetIds(uint32_t count, const int32_t* ids);
  void SetUser(ZrCOMShared::CacheUserStruct user) { user_ = std::move(user); }
  const std::set<int32_t>& GetIds() const { return ids_; }
  const ZrCOMShared::CacheUserStruct& GetUser() const { return user_; }

  // The user records match and the id sets are equal.
  bool MatchExact(const std::set<int32_t>& ids, const ZrCOMShared::CacheUserStruct& user) const;
  // The user records match and the set is empty or holds `id`.
  bool MatchId(int32_t id, const ZrCOMShared::CacheUserStruct& user) const;

  // Block 2000: UInt32 id count, each id as UInt32 (ascending as signed
  // ints), the user record. Throws the stream library's exceptions.
  void Save(ZrSerialization::WriteBlockStream& stream) const;
  // Reads one key block (any block id); *this is replaced only when the
  // whole key was read.
  void Load(ZrSerialization::ReadBlockStream& stream);

  friend bool operator==(const CubeLKUPL1Key& a, const CubeLKUPL1Key& b) {
    return a.ids_ == b.ids_ && a.user_.Match(b.user_);
  }

 private:
  std::set<int32_t> ids_;
  ZrCOMShared::CacheUserStruct user_;
};

// Id sets compared lexicographically (signed), equal sets by the user records.
struct CubeLKUPL1KeyLess {
  bool operator()(const CubeLKUPL1Key& a, const CubeLKUPL1Key& b) const;
};
