/*
 * Writes and reads the two nested maps of the look-up table and reorders the outer one when its
 * keys compare differently than before. A level-2 key read by Load carries only its blob;
 * ResolveKeys gives it an object, after which it can order by the object's own comparison.
 */
#include "CubeServer/manager/tables/cube_lookup_item.h"

#include <utility>

#include "CubeServer/manager/tables/hash_table_counted.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/write_block_stream.h"

void CubeLKUPL1Item::Save(ZrSerialization::WriteBlockStream& stream) const {
  stream.WriteUInt32(static_cast<uint32_t>(entries_.size()));
  for (const auto& [key, cubeId] : entries_) {
    key.Save(stream);
    stream.WriteGUID(cubeId);
  }
}

void CubeLKUPL1Item::Load(ZrSerialization::ReadBlockStream& stream) {
  entries_.clear();
  // Every entry is at least one block of the stream: a count beyond the
  // entries present ends in a read error.
  const uint32_t count = stream.ReadUInt32();
  for (uint32_t i = 0; i < count; ++i) {
    CubeLKUPL1Key key;
    key.Load(stream);
    const GUID cubeId = stream.ReadGUID();
    entries_.emplace(std::move(key), cubeId);
  }
}

int32_t CubeLKUPItem::Save(ZrSerialization::WriteBlockStream& stream) const {
  stream.WriteGUID(key_);
  stream.WriteUInt32(static_cast<uint32_t>(entries_.size()));
  for (const auto& [key, level1] : entries_) {
    stream.BeginBlock(kEntryBlockId);
    key.Save(stream);
    // A null level-1 pointer is written as an empty item, a count of 0, because Load expects a
    // count in each entry.
    if (level1) {
      level1->Save(stream);
    } else {
      CubeLKUPL1Item().Save(stream);
    }
    stream.EndBlock();
  }
  return 0;
}

int32_t CubeLKUPItem::Load(ZrSerialization::ReadBlockStream& stream) {
  entries_.clear();
  key_ = stream.ReadGUID();
  const uint32_t count = stream.ReadUInt32();
  for (uint32_t i = 0; i < count; ++i) {
    if (stream.ReadBlockHeader() != kEntryBlockId) {
      stream.EndBlock();
      return E_UNEXPECTED;
    }
    ZrSerialization::AutoReadBlockStreamCloser closer(stream);
    CLYRReportCacheL2MapKey key;
    key.Load(stream);
    ZrBase::SmartPtrI<CubeLKUPL1Item> level1 = MakeCounted<CubeLKUPL1Item>();
    level1->Load(stream);
    entries_.emplace(std::move(key), std::move(level1));
  }
  return 0;
}

void CubeLKUPItem::RebuildMap() {
  Map rebuilt;
  // Map keys are const, so each key is copied; the level-1 items are shared between the old and
  // the new map.
  for (auto& [key, level1] : entries_) rebuilt.emplace(key, level1);
  entries_.clear();
  entries_.swap(rebuilt);
}

size_t CubeLKUPItem::ResolveKeys(ICLYRObjectSource* objectSource) {
  Map rebuilt;
  size_t erased = 0;
  // The entry leaves the map before its key changes, since gaining an object changes the key's
  // rank and would break the order of a map still holding it. A failed entry is freed with its
  // node; a key without a blob resolves to S_OK and stays.
  while (!entries_.empty()) {
    Map::node_type entry = entries_.extract(entries_.begin());
    if (FAILED(entry.key().LoadResolution(objectSource))) {
      ++erased;
      continue;
    }
    rebuilt.insert(std::move(entry));
  }
  entries_.swap(rebuilt);
  return erased;
}
