// The items of the report look-up table.
//
// CubeLKUPItem, the table's item for one report definition id, maps level-2
// keys (the report's prompt answers) to CubeLKUPL1Items; each of those maps
// level-1 keys (request ids and the user's database-connection record) to the
// GUID of the cube instance that answers them, the key of the pool table.
//
// No locks of their own: an item and its maps are read and changed only under
// the lock of the look-up bucket that holds the item, or before the table is
// shared. The reference counts are atomic, so items may be held across
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "CubeServer/include/reference_counted.h"
#include "CubeServer/include/smart_ptr_i.h"
#include "CubeServer/manager/tables/cube_lookup_key.h"
#include "CubeServer/manager/tables/cube_lookup_l2_key.h"
#include "platform/com/guid.h"

struct ICLYRObjectSource;

class CubeLKUPL1Item : public ZrBase::ReferenceCounted {
 public:
  using Map = std::map<CubeLKUPL1Key, GUID, CubeLKUPL1KeyLess>;

  CubeLKUPL1Item() = default;

  Map& Entries() { return entries_; }
  const Map& Entries() const { return entries_; }

  // UInt32 entry count, then per entry in map order the level-1 key block
  // and the cube instance GUID. Throws the stream library's exceptions.
  void Save(ZrSerialization::WriteBlockStream& stream) const;
  // Replaces the map with the stream's entries (a key read twice keeps its
  // first GUID). Throws the stream library's exceptions; the map then holds
  // the entries read before the failure.
  void Load(ZrSerialization::ReadBlockStream& stream);

 private:
  Map entries_;
};

class CubeLKUPItem : public ZrBase::ReferenceCounted {
 public:
  using Map = std::map<CLYRReportCacheL2MapKey, ZrBase::SmartPtrI<CubeLKUPL1Item>, CLYRReportCacheL2MapKeyLess>;
  // Block id of one level-2 entry in the item record.
  static constexpr uint16_t kEntryBlockId = 2;

  CubeLKUPItem() = default;
  explicit CubeLKUPItem(const CubeLKUPKey& key) : key_(key) {}

  const CubeLKUPKey& GetKey() const { return key_; }
  Map& Entries() { return entries_; }
  const Map& Entries() const { return entries_; }

  // The item record of a bucket index file: the key, UInt32 entry count, then
  // per entry a block 2 with the level-2 key and its level-1 item. 0; throws
  // the stream library's exceptions.
  int32_t Save(ZrSerialization::WriteBlockStream& stream) const;
  // Reads an item record into this item: 0, or E_UNEXPECTED when an entry is
  // not a block 2 (the entries read before stay). Damaged bytes raise the
  // stream library's exceptions.
  int32_t Load(ZrSerialization::ReadBlockStream& stream);

  // Orders the entries afresh: a key with its object orders by the object's
  // comparison, the same key read from a file by its blob.
  void RebuildMap();
  // Rebuilds every level-2 key's object from its blob (LoadResolution),
  // erases the entries whose resolution fails and orders the rest afresh, as
  // RebuildMap. Returns the number of entries erased.
  size_t ResolveKeys(ICLYRObjectSource* objectSource);

 private:
  CubeLKUPKey key_{};
  Map entries_;
};
