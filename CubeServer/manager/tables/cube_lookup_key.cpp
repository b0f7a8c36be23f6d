/*
 * Matches, orders and stores level-1 keys. Both matches need the user records to agree and differ
 * in how they treat the ids. Load reads the fields in the order in which Save writes them.
 */
#include "CubeServer/manager/tables/cube_lookup_key.h"

#include <algorithm>

#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/write_block_stream.h"

void CubeLKUPL1Key::SetIds(uint32_t count, const int32_t* ids) {
  if (ids == nullptr) return;
  ids_.insert(ids, ids + count);
}

bool CubeLKUPL1Key::MatchExact(const std::set<int32_t>& ids, const ZrCOMShared::CacheUserStruct& user) const {
  return user_.Match(user) && ids_ == ids;
}

bool CubeLKUPL1Key::MatchId(int32_t id, const ZrCOMShared::CacheUserStruct& user) const {
  // An empty id set accepts any id: {} matches 1033, {1031} does not.
  return user_.Match(user) && (ids_.empty() || ids_.count(id) != 0);
}

void CubeLKUPL1Key::Save(ZrSerialization::WriteBlockStream& stream) const {
  stream.BeginBlock(kBlockId);
  stream.WriteUInt32(static_cast<uint32_t>(ids_.size()));
  // The cast keeps the bits: -1 is written as 4294967295, and Load casts it back to -1.
  for (int32_t id : ids_) stream.WriteUInt32(static_cast<uint32_t>(id));
  user_.SaveObj(stream);
  stream.EndBlock();
}

void CubeLKUPL1Key::Load(ZrSerialization::ReadBlockStream& stream) {
  stream.ReadBlockHeader();
  ZrSerialization::AutoReadBlockStreamCloser closer(stream);
  // Every id is one item of the stream, so a count larger than the block
  // ends in a read error, never in a large allocation.
  const uint32_t count = stream.ReadUInt32();
  std::set<int32_t> ids;
  for (uint32_t i = 0; i < count; ++i) ids.insert(static_cast<int32_t>(stream.ReadUInt32()));
  ZrCOMShared::CacheUserStruct user;
  user.LoadObj(stream);
  ids_ = std::move(ids);
  user_ = std::move(user);
}

bool CubeLKUPL1KeyLess::operator()(const CubeLKUPL1Key& a, const CubeLKUPL1Key& b) const {
  const std::set<int32_t>& left = a.GetIds();
  const std::set<int32_t>& right = b.GetIds();
  if (std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end())) return true;
  // The left set is not smaller here, so unequal sets mean the right one is. {1} sorts before {1,
  // 5}, and {1, 5} before {2}; only equal sets reach the user records.
  if (left != right) return false;
  return a.GetUser().Compare(b.GetUser()) < 0;
}
