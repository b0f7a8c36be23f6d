// RCHashTable: the manager's container for cubes, used twice: the pool table
// (cube instance GUID -> CubeInfo, lock category 507) and the look-up tables
// (report definition id -> CubeLKUPItem, category 508).
//
// A fixed array of 1 << IndexBitCount buckets (at most 2^20), each a chain of
// items under its own critical section; no lock covers the whole table, so
// operations on different buckets never wait for each other, and finds in
// one bucket read it together without writing a shared line. A chain keeps
// its items in the order they came with an index of their keys, so a find,
// an insertion or a removal costs the same however long the chain; walks and
// bucket files see the newest item first. Items are kept
// by reference count; Find hands out a new reference. Each bucket can be
// written to an index file of its own and read back (bucket_index_file.h):
//
//   ZrBase::SmartPtrI<CubePoolTable> pool = MakeCounted<CubePoolTable>(1 << 3, 3, keyManager);
//   pool->Insert(entry.Get(), entry->GetKey());
//   ZrBase::SmartPtrI<CubeInfo> found = ZrBase::AttachPtr(pool->Find(id));
//   pool->Backup(u"C:\\Cubes\\CubePool", -3, nullptr);
//
// Walks over a bucket go through BucketAccess, which holds the bucket's lock:
//
//   auto bucket = lookup->LockBucketOf(definitionId);
//   if (CubeLKUPItem* item = bucket.Get(definitionId)) { ...; bucket.MarkDirty(); }
//
// Item destructors never run under a bucket lock: Remove and Reset release
// the items they take out after the lock is dropped.
//
// Restore keeps a record of every bucket file that exists but could not be
// locked, reserved, decrypted or read (GetUnreadFiles). While such a file's
// bucket stays empty no Backup deletes it, and the removal of surplus files
// spares it, so a passing failure or a missing key manager never wipes the
// index. Surplus files are removed only by a Backup that wrote every bucket.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/reference_counted.h"
#include "CubeServer/include/smart_ptr_i.h"
#include "CubeServer/manager/tables/bucket_index_file.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "CubeServer/manager/tables/hash_table_log.h"
#include "platform/base/message.h"
#include "platform/encryption/encryption_version.h"
#include "platform/encryption/key_manager.h"
#include "platform/log/router.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/write_block_stream.h"
#include "platform/synch/atomic_long.h"
#include "platform/synch/critical_section.h"
#include "platform/synch/lock_order.h"
#include "platform/synch/mutex.h"
#include "platform/synch/reader_slots.h"

// How the table writes and reads an item's record in a bucket file and learns
// the key of an item it read. The default serves items with
// Save(WriteBlockStream&), int32_t Load(ReadBlockStream&) (0 on success) and
// GetKey(); other items specialise it.
template <class Item>
struct HashTableItemRecord {
  static void Save(Item& item, ZrSerialization::WriteBlockStream& stream) { item.Save(stream); }
  static int32_t Load(Item& item, ZrSerialization::ReadBlockStream& stream) { return item.Load(stream); }
  static auto KeyOf(Item& item) { return item.GetKey(); }
};

template <class Item, class Key, class Hash, int32_t Category>
class RCHashTable : public ZrBase::ReferenceCounted {
  static_assert(sizeof(Key) == 16 && std::is_trivially_copyable_v<Key>, "keys are 16-byte values");

  static constexpr size_t kAbsent = SIZE_MAX;

  // One bucket's items, oldest first, each beside its key, with an
  // open-addressing index over the positions so that a find does not walk
  // the chain. A removed item leaves a hole (a null item) that keeps the
  // order of the others; the holes are squeezed out once they outnumber the
  // items.
  struct Chain {
    struct Entry {
      Key key;
      ZrBase::SmartPtrI<Item> item;  // null at a hole
    };
    std::vector<Entry> entries;
    std::vector<uint32_t> slots;  // position + 1 of a live item, 0 free; a power of two
    size_t live = 0;

    size_t Size() const { return live; }
    // Positions, holes included; walks go over them and skip the holes.
    size_t Positions() const { return entries.size(); }
    const Key& KeyAt(size_t at) const { return entries[at].key; }
    Item* ItemAt(size_t at) const { return entries[at].item.Get(); }
    size_t Find(const Key& key) const {
      if (slots.empty()) return kAbsent;
      const size_t mask = slots.size() - 1;
      for (size_t slot = SlotHash(key) & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = slots[slot];
        if (held == 0) return kAbsent;
        if (SameKey(entries[held - 1].key, key)) return held - 1;
      }
    }
    // Room for one more, so that adding it cannot fail half-way.
    void MakeRoom() {
      if (entries.size() == entries.capacity()) entries.reserve(entries.empty() ? 4 : 2 * entries.size());
      // At most half the slots are taken, so probes stay short.
      if (2 * (live + 1) > slots.size()) Reindex(std::max<size_t>(8, 4 * (live + 1)));
    }
    // After MakeRoom; the key is not present.
    void Add(const Key& key, ZrBase::SmartPtrI<Item> item) {
      entries.push_back(Entry{key, std::move(item)});
      ++live;
      Place(entries.size() - 1);
    }
    // Takes the item at `at` out (a Find result) and hands it over.
    ZrBase::SmartPtrI<Item> Take(size_t at) {
      ZrBase::SmartPtrI<Item> taken = std::move(entries[at].item);
      Unplace(at);
      --live;
      if (live == 0) {
        entries.clear();
      } else if (entries.size() - live > live && entries.size() >= 16) {
        Squeeze();
      }
      return taken;
    }
    void Swap(Chain& other) noexcept {
      entries.swap(other.entries);
      slots.swap(other.slots);
      std::swap(live, other.live);
    }

   private:
    // Every bit of the key counts: the bucket took its low bits already.
    static size_t SlotHash(const Key& key) {
      uint64_t words[2];
      std::memcpy(words, &key, sizeof words);
      uint64_t mixed = (words[0] ^ (words[1] * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
      return static_cast<size_t>(mixed ^ (mixed >> 31));
    }
    void Place(size_t at) {
      const size_t mask = slots.size() - 1;
      size_t slot = SlotHash(entries[at].key) & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = static_cast<uint32_t>(at + 1);
    }
    // Frees the slot of position `at` and moves later slots of its probe
    // run back, so that no find stops short of its key.
    void Unplace(size_t at) {
      const size_t mask = slots.size() - 1;
      size_t hole = SlotHash(entries[at].key) & mask;
      while (slots[hole] != at + 1) hole = (hole + 1) & mask;
      for (size_t next = (hole + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
        const size_t home = SlotHash(entries[slots[next] - 1].key) & mask;
        // The entry at `next` may fill the hole unless its home lies
        // cyclically in (hole, next].
        if (((next - home) & mask) >= ((next - hole) & mask)) {
          slots[hole] = slots[next];
          hole = next;
        }
      }
      slots[hole] = 0;
    }
    void Reindex(size_t slotCount) {
      size_t size = 8;
      while (size < slotCount) size *= 2;
      std::vector<uint32_t> fresh(size, 0);
      slots.swap(fresh);
      for (size_t at = 0; at < entries.size(); ++at) {
        if (entries[at].item) Place(at);
      }
    }
    // Drops the holes, keeping the order, and rebuilds the index; needs no
    // memory beyond what the chain holds.
    void Squeeze() {
      size_t kept = 0;
      for (size_t at = 0; at < entries.size(); ++at) {
        if (!entries[at].item) continue;
        if (kept != at) entries[kept] = std::move(entries[at]);
        ++kept;
      }
      entries.erase(entries.begin() + static_cast<ptrdiff_t>(kept), entries.end());
      std::fill(slots.begin(), slots.end(), 0u);
      for (size_t at = 0; at < kept; ++at) Place(at);
    }
  };

  struct alignas(64) Bucket {
    Bucket() : lock(ZrSynch::LockClass(Category)) {}

    // Takes the lock for a change of the chain, or for a scope in which no
    // new reference may be handed out: finds that read without the lock
    // are waited for, and new ones take the lock until UnlockForWrite.
    void LockForWrite(ZrSynch::ReaderSlots& readers, uint32_t section) {
      lock.Lock();
      if (writeDepth++ == 0) {
        writing.store(true, std::memory_order_seq_cst);
        readers.WaitForReadersOf(section);
      }
    }
    void UnlockForWrite() {
      if (--writeDepth == 0) writing.store(false, std::memory_order_release);
      lock.Unlock();
    }

    ZrSynch::CriticalSection lock;
    std::atomic<bool> writing{false};  // raised by LockForWrite's outermost hold
    uint32_t writeDepth = 0;           // guarded by lock (it is re-entrant)
    Chain chain;           // changed under LockForWrite, read under lock or a reader slot
    bool dirty = false;    // changed since its file was last written; guarded by lock
    bool fileKept = false; // its file could not be read at restore; guarded by lock
  };
  using Record = HashTableItemRecord<Item>;

  class WriteLock {
   public:
    WriteLock(Bucket& bucket, uint32_t index, ZrSynch::ReaderSlots& readers) : bucket_(bucket) {
      bucket_.LockForWrite(readers, index + 1);
    }
    ~WriteLock() { bucket_.UnlockForWrite(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

   private:
    Bucket& bucket_;
  };

 public:
  static constexpr uint32_t kMaxIndexBitCount = 20;
  // No writer makes more bucket files than the largest table has buckets.
  static constexpr uint32_t kMaxFileCount = 1u << kMaxIndexBitCount;
  static constexpr uint32_t kNoBucket = UINT32_MAX;

  // Holds one bucket's lock for its scope (none when the bucket index was
  // refused: test it first); no find hands out a reference to one of its
  // items meanwhile.
  class BucketAccess {
   public:
    BucketAccess(const BucketAccess&) = delete;
    BucketAccess& operator=(const BucketAccess&) = delete;
    ~BucketAccess() {
      if (bucket_ != nullptr) bucket_->UnlockForWrite();
    }

    explicit operator bool() const { return bucket_ != nullptr; }
    uint32_t Index() const { return index_; }
    int32_t Size() const { return static_cast<int32_t>(bucket_->chain.Size()); }
    // The item under `key` in this bucket without a new reference (valid
    // while the access lives), or null.
    Item* Get(const Key& key) const {
      const size_t at = bucket_->chain.Find(key);
      return at == kAbsent ? nullptr : bucket_->chain.ItemAt(at);
    }
    // visit(const Key&, Item&) for every item, newest first. The visit must
    // not insert into or remove from this bucket; collect and do it after.
    template <class Visit>
    void ForEach(Visit&& visit) const {
      const Chain& chain = bucket_->chain;
      for (size_t at = chain.Positions(); at-- > 0;) {
        if (Item* item = chain.ItemAt(at)) visit(chain.KeyAt(at), *item);
      }
    }
    // The bucket's file is rewritten by the next Backup.
    void MarkDirty() { bucket_->dirty = true; }

   private:
    friend class RCHashTable;
    BucketAccess(Bucket* bucket, uint32_t index, ZrSynch::ReaderSlots& readers) : bucket_(bucket), index_(index) {
      if (bucket_ != nullptr) bucket_->LockForWrite(readers, index + 1);
    }
    Bucket* bucket_;
    uint32_t index_;
  };

  // hashSize - 1 masks the key's hash into a bucket index; callers pass
  // 1 << (indexBitCount & 31). A bit count above 20 is lowered to 20. The key
  // manager (may be null) gets one reference; it seals and opens encrypted
  // bucket files.
  RCHashTable(int32_t hashSize, uint32_t indexBitCount, KeyManager::KeyManager* keyManager)
      : indexBitCount_(indexBitCount > kMaxIndexBitCount ? kMaxIndexBitCount : indexBitCount),
        bucketCount_(1u << indexBitCount_),
        buckets_(std::make_unique<Bucket[]>(bucketCount_)),
        indexMask_(static_cast<uint32_t>(hashSize) - 1u),
        fileCount_(bucketCount_),
        keyManager_(keyManager) {
    HashTableLog::CacheTrace().Log(
        "RCHashTable::RCHashTable: Creating a new hash table with IndexBitCount:%1, and %2 HashBuckets.",
        indexBitCount_, bucketCount_);
  }

  ~RCHashTable() override { Reset(); }

  uint32_t GetBucketCount() const { return bucketCount_; }
  uint32_t GetIndexBitCount() const { return indexBitCount_; }
  int32_t GetItemCount() const { return itemCount_.Get(); }
  uint32_t GetFileCount() const { return fileCount_.load(std::memory_order_acquire); }
  // Without a new reference.
  KeyManager::KeyManager* GetKeyManager() const { return keyManager_.Get(); }

  // The bucket a key belongs in, or kNoBucket when its masked hash lies
  // beyond the last bucket (possible only with a bit count above 20).
  uint32_t BucketIndexOf(const Key& key) const {
    const uint32_t index = indexMask_ & Hash{}(key);
    return index < bucketCount_ ? index : kNoBucket;
  }

  BucketAccess LockBucket(uint32_t index) {
    return BucketAccess(index < bucketCount_ ? &buckets_[index] : nullptr, index, readers_);
  }
  BucketAccess LockBucketOf(const Key& key) { return LockBucket(BucketIndexOf(key)); }

  // Adds the item under `key` with a reference of its own. False for a null
  // item, a refused bucket index, or a key already present (the present item
  // and the count stay).
  bool Insert(Item* item, const Key& key) {
    if (item == nullptr) return false;
    const uint32_t index = BucketIndexOf(key);
    if (index == kNoBucket) return false;
    ZrBase::SmartPtrI<Item> held(item);  // a refused item is released after the lock
    Bucket& bucket = buckets_[index];
    WriteLock guard(bucket, index, readers_);
    if (bucket.chain.Find(key) != kAbsent) return false;
    bucket.chain.MakeRoom();
    bucket.chain.Add(key, std::move(held));
    bucket.dirty = true;
    itemCount_.Increment();
    return true;
  }

  // The item under `key` with a new reference, or null. Finds of many
  // threads read a bucket together through reader slots, writing no line
  // that another reader writes; while the bucket is held for writing (or no
  // slot is free) a find takes the bucket's lock. Either way the lock-order
  // checker sees a hold of the bucket's lock.
  Item* Find(const Key& key) {
    const uint32_t index = BucketIndexOf(key);
    if (index == kNoBucket) return nullptr;
    Item* found = nullptr;
    if (ReadShared(index, [&](const Chain& chain) { found = FindHeld(chain, key); })) return found;
    ZrSynch::CriticalSection::SmartLock guard(buckets_[index].lock);
    return FindHeld(buckets_[index].chain, key);
  }

  // Runs read(Item* item), with the item under `key` (no new reference;
  // null when absent), while no writer changes the key's bucket or its
  // items, and like Find without writing a line that other readers write.
  // The read must change nothing; it may find in a table whose lock may be
  // taken under this one's. False, without running it, when the bucket is
  // held for writing, no reader slot was free or the bucket index was
  // refused: the caller then goes through LockBucketOf.
  template <class Read>
  bool ReadItemShared(const Key& key, Read&& read) {
    const uint32_t index = BucketIndexOf(key);
    if (index == kNoBucket) return false;
    return ReadShared(index, [&](const Chain& chain) {
      const size_t at = chain.Find(key);
      read(at == kAbsent ? nullptr : chain.ItemAt(at));
    });
  }
  // 0 removed (outItem, may be null, receives the item with a reference), 1
  // not present, E_FAIL for a refused bucket index.
  int32_t Remove(const Key& key, Item** outItem) {
    if (outItem != nullptr) *outItem = nullptr;
    const uint32_t index = BucketIndexOf(key);
    if (index == kNoBucket) return E_FAIL;
    ZrBase::SmartPtrI<Item> removed;  // released after the lock
    Bucket& bucket = buckets_[index];
    {
      WriteLock guard(bucket, index, readers_);
      const size_t at = bucket.chain.Find(key);
      if (at == kAbsent) return 1;
      removed = bucket.chain.Take(at);
      bucket.dirty = true;
      itemCount_.Decrement();
    }
    if (outItem != nullptr) *outItem = removed.Detach();
    return 0;
  }

  // Empties the table; every bucket becomes dirty. Always true.
  bool Reset() {
    HashTableLog::CacheTrace().Log("RCHashTable::Reset: Resetting hash table. %1 items being reset.",
                                   itemCount_.Get());
    for (uint32_t index = 0; index < bucketCount_; ++index) {
      Bucket& bucket = buckets_[index];
      Chain detached;
      {
        WriteLock guard(bucket, index, readers_);
        detached.Swap(bucket.chain);
        bucket.dirty = true;
      }
      if (detached.Size() == 0) continue;
      // The count goes down by what left, so items inserted meanwhile by
      // other threads stay counted.
      itemCount_.Add(-static_cast<int32_t>(detached.Size()));
      HashTableLog::CacheTrace().Log("KPLHashItem::FreeList: Deleting all items in bucket:%1.",
                                     ZrLog::Hex(reinterpret_cast<uintptr_t>(detached.ItemAt(detached.Positions() - 1))));
    }
    return true;
  }

  // Writes every dirty bucket to prefix + (index + 1) + ".idx": key type -3
  // plain, 2 sealed whole through the key manager, any other value partly
  // encrypted with `key`. Files of empty buckets are deleted, except those
  // Restore could not read. False, with nothing written, for key type 2
  // without key manager or a null prefix; false also when a bucket could not
  // be written (it stays dirty for the next Backup). Exceptions other than
  // the stream library's and file messages are logged and passed on.
  bool Backup(const char16_t* prefix, int32_t keyType, const char* key) {
    if (keyType == ZrEncryptor::kEncryptionKeyManager && !keyManager_) {
      HashTableLog::Error().Log("Unable to encrypt and save %1 files: no key manager available.",
                                prefix != nullptr ? prefix : u"");
      return false;
    }
    if (prefix == nullptr) return false;
    bool allWritten = true;
    for (uint32_t index = 0; index < bucketCount_; ++index) {
      if (!BackupBucket(index, prefix, keyType, key)) allWritten = false;
    }
    if (allWritten) RemoveSurplusFiles(prefix);
    return allWritten;
  }

  // Reads the bucket files prefix + 1 .. fileCount + ".idx" (missing ones are
  // skipped) and inserts their items under their own keys. Runs before the
  // table is shared. A file count above 2^20 is damage: nothing is read and
  // the existing files are kept. Failures are logged per file; the files
  // that could not be read are kept (GetUnreadFiles).
  void Restore(uint32_t fileCount, const char16_t* prefix, uint32_t lockTimeoutMs) {
    if (prefix == nullptr) return;
    if (fileCount > kMaxFileCount) {
      HashTableLog::Error().Log("RCHashTable::Restore, the file count %1 of %2 is beyond %3; no file is read",
                                fileCount, prefix, kMaxFileCount);
      for (uint32_t number = 1; number <= bucketCount_; ++number) {
        if (ZrFileSystem::IsFile(BucketIndexFile::FileName(prefix, number))) KeepFile(number);
      }
      return;
    }
    fileCount_.store(fileCount, std::memory_order_release);
    bool rewriteAll = false;
    for (uint32_t number = 1; number <= fileCount; ++number) {
      const std::u16string name = BucketIndexFile::FileName(prefix, number);
      if (!ZrFileSystem::IsFile(name)) {
        // No writer leaves a folder or another kind of entry in a bucket
        // file's place: it is damage, reported and kept like an unread file.
        if (ZrFileSystem::Exists(name)) {
          HashTableLog::Error().Log("RCHashTable::Restore, %1 is not a regular file", name);
          KeepFile(number);
        }
        continue;
      }
      HashTableLog::CacheTrace().Log("Loading cache index %1.", name);
      if (!RestoreFile(number, name, lockTimeoutMs, rewriteAll)) KeepFile(number);
    }
    // Files written by this table's own layout and sealed whole come back
    // clean; anything else is rewritten by the next Backup.
    if (fileCount == bucketCount_ && !rewriteAll && bucketCount_ != 0) {
      for (uint32_t index = 0; index < bucketCount_; ++index) {
        ZrSynch::CriticalSection::SmartLock guard(buckets_[index].lock);
        buckets_[index].dirty = false;
      }
    }
  }

  // Inserts the items of one bucket file's bytes (file `number`, named `name`
  // in the log). True when every item was read; false when the file could
  // not be opened or stopped early (the items read before stay). Sets
  // rewriteAll for a file that was not sealed whole or held an item of
  // another bucket. Restore reads each file through it.
  bool RestoreFileContent(uint32_t number, ZrDataType::Binary&& bytes, const std::u16string& name, bool& rewriteAll) {
    std::unique_ptr<ZrSerialization::ReadBlockStream> stream;
    try {
      if (!KeyManager::IsAESEncrypted(bytes)) rewriteAll = true;
      const HRESULT hr = BucketIndexFile::OpenContent(keyManager_.Get(), std::move(bytes), stream, nullptr);
      if (FAILED(hr)) {
        HashTableLog::Error().Log("Fail to decrypt file %1. Error: %2", name, ZrLog::Hex(hr));
        return false;
      }
      const int32_t count = stream->ReadInt32();
      if (count < 0) {
        ZrSerialization::Throw<ZrSerialization::ReadStreamException>(u"The item count %1 is negative.", count);
      }
      for (int32_t read = 0; read < count; ++read) {
        if (!RestoreItem(*stream, number, rewriteAll)) {
          HashTableLog::Error().Log("RCHashTable::Restore, error read file %1", name);
          return false;
        }
      }
      return true;
    } catch (const ZrBase::Message& failure) {
      HashTableLog::Error().Log("RCHashTable::restore, error read file %1 failed %2", name, failure);
      return false;
    }
  }

  // The numbers of the bucket files the last Restore found but could not
  // read and that no Backup has replaced since, ascending.
  std::vector<uint32_t> GetUnreadFiles() {
    std::vector<uint32_t> numbers;
    for (uint32_t index = 0; index < bucketCount_; ++index) {
      ZrSynch::CriticalSection::SmartLock guard(buckets_[index].lock);
      if (buckets_[index].fileKept) numbers.push_back(index + 1);
    }
    std::lock_guard<ZrSynch::Mutex> guard(surplusLock_);
    numbers.insert(numbers.end(), keptSurplus_.begin(), keptSurplus_.end());
    return numbers;
  }

 private:
  static bool SameKey(const Key& a, const Key& b) { return std::memcmp(&a, &b, sizeof(Key)) == 0; }

  // Runs read(const Chain&) on bucket `index` under a reader slot, which
  // the lock-order checker sees as a hold of the bucket's lock; false,
  // without running it, when the bucket is held for writing or no slot was
  // free.
  template <class Read>
  bool ReadShared(uint32_t index, Read&& read) {
    Bucket& bucket = buckets_[index];
    const int32_t slot = readers_.Enter(index + 1);
    if (slot == ZrSynch::ReaderSlots::kNoSlot || bucket.writing.load(std::memory_order_seq_cst)) {
      readers_.Leave(slot);
      return false;
    }
    // Leaves the slot on every path, an exception of the read included.
    struct Hold {
      Hold(ZrSynch::ReaderSlots& readers, int32_t slot, ZrSynch::CriticalSection& lock)
          : readers_(readers), slot_(slot), lock_(lock) {
        ZrSynch::LockOrder::BeforeAcquire(&lock_, lock_.GetLockClass());
        ZrSynch::LockOrder::Acquired(&lock_, lock_.GetLockClass());
      }
      ~Hold() {
        ZrSynch::LockOrder::Released(&lock_);
        readers_.Leave(slot_);
      }
      Hold(const Hold&) = delete;
      Hold& operator=(const Hold&) = delete;
      ZrSynch::ReaderSlots& readers_;
      const int32_t slot_;
      ZrSynch::CriticalSection& lock_;
    };
    const Hold hold(readers_, slot, bucket.lock);
    read(static_cast<const Chain&>(bucket.chain));
    return true;
  }

  // The item under `key` with a new reference, or null; the chain is read
  // under its bucket's lock or a reader slot.
  static Item* FindHeld(const Chain& chain, const Key& key) {
    const size_t at = chain.Find(key);
    if (at == kAbsent) return nullptr;
    Item* found = chain.ItemAt(at);
    found->AddRef();
    return found;
  }

  bool BackupBucket(uint32_t index, const char16_t* prefix, int32_t keyType, const char* key) {
    Bucket& bucket = buckets_[index];
    const std::u16string name = BucketIndexFile::FileName(prefix, index + 1);
    ZrSynch::CriticalSection::SmartLock guard(bucket.lock);
    if (bucket.chain.Size() == 0) {
      if (!bucket.fileKept) ZrFileSystem::DeleteFile(name, nullptr);
      return true;
    }
    if (!bucket.dirty) return true;
    HashTableLog::CacheTrace().Log("Backup cache index %1.", name);
    try {
      std::unique_ptr<ZrSerialization::WriteBlockStream> stream = BucketIndexFile::CreateWriter(keyType, key);
      stream->WriteInt32(static_cast<int32_t>(bucket.chain.Size()));
      for (size_t at = bucket.chain.Positions(); at-- > 0;) {  // newest first
        if (bucket.chain.ItemAt(at) == nullptr) continue;
        stream->BeginBlock(BucketIndexFile::kItemBlockId);
        stream->WriteString(BucketIndexFile::kObjectStart);
        Record::Save(*bucket.chain.ItemAt(at), *stream);
        stream->WriteString(BucketIndexFile::kObjectEnd);
        stream->EndBlock();
      }
      ZrSerialization::BinaryCollection content;
      if (const HRESULT hr = BucketIndexFile::FinishContent(keyManager_.Get(), keyType, std::move(stream), content,
                                                            nullptr);
          FAILED(hr)) {
        HashTableLog::CacheTrace().Log("Error encrypting %1. File not saved. Error: %2", name, ZrLog::Hex(hr));
        return false;
      }
      if (BucketIndexFile::Replace(name, content) == BucketIndexFile::WriteOutcome::kNotLocked) {
        HashTableLog::Error().Log("RCHashTable::Backup, error locking file %1", name);
        return false;
      }
      bucket.dirty = false;
      bucket.fileKept = false;
      return true;
    } catch (const ZrSerialization::WriteStreamException& failure) {
      HashTableLog::Error().Log("RCHashTable::backup, serialization for file %1 failed %2", name, failure);
    } catch (const ZrBase::Message& failure) {
      HashTableLog::Error().Log("RCHashTable::backup, open file %1 failed %2", name, failure);
    } catch (...) {
      HashTableLog::Fatal().LogMessage(HashTableLog::kUnknownExceptionCaught, "KPL_UNKNOWN_EXCEPTION_CAUGHT",
                                       "FATAL ERROR::UNKNOWN EXCEPTION::RCHashTable", "Backup");
      HashTableLog::Error().Log("Name of the file causing the unknown exception: %1", name);
      throw;
    }
    return false;
  }

  // Once, after the first Backup that wrote every bucket: files numbered
  // beyond the bucket count that a Restore answered for are deleted, except
  // those it could not read.
  void RemoveSurplusFiles(const char16_t* prefix) {
    if (!sweepPending_.exchange(false)) return;
    std::vector<uint32_t> kept;
    {
      std::lock_guard<ZrSynch::Mutex> guard(surplusLock_);
      kept = keptSurplus_;
    }
    const uint32_t fileCount = GetFileCount();
    for (uint32_t number = bucketCount_ + 1; number <= fileCount && number != 0; ++number) {
      if (std::find(kept.begin(), kept.end(), number) != kept.end()) continue;
      ZrFileSystem::DeleteFile(BucketIndexFile::FileName(prefix, number), nullptr);
    }
  }

  void KeepFile(uint32_t number) {
    if (number <= bucketCount_) {
      ZrSynch::CriticalSection::SmartLock guard(buckets_[number - 1].lock);
      buckets_[number - 1].fileKept = true;
      return;
    }
    std::lock_guard<ZrSynch::Mutex> guard(surplusLock_);
    keptSurplus_.push_back(number);
  }

  bool RestoreFile(uint32_t number, const std::u16string& name, uint32_t lockTimeoutMs, bool& rewriteAll) {
    ZrDataType::Binary bytes;
    try {
      switch (BucketIndexFile::ReadWhole(name, lockTimeoutMs, bytes)) {
        case BucketIndexFile::ReadOutcome::kRead:
          break;
        case BucketIndexFile::ReadOutcome::kEmpty:
          // Backup deletes the file of an empty bucket and never writes an
          // empty one: an empty file was cut short.
          HashTableLog::Error().Log("RCHashTable::Restore, the file %1 is empty", name);
          return false;
        case BucketIndexFile::ReadOutcome::kNotLocked:
          HashTableLog::Error().Log("RCHashTable::Restore, error locking file %1", name);
          return false;
        case BucketIndexFile::ReadOutcome::kRefused:
          HashTableLog::Error().Log("RCHashTable::Restore, no memory to read file %1", name);
          return false;
      }
    } catch (const ZrBase::Message& failure) {
      HashTableLog::Error().Log("RCHashTable::Restore, open file %1 failed %2", name, failure);
      return false;
    }
    return RestoreFileContent(number, std::move(bytes), name, rewriteAll);
  }

  // One item block; false when the file must stop here.
  bool RestoreItem(ZrSerialization::ReadBlockStream& stream, uint32_t number, bool& rewriteAll) {
    if (stream.ReadBlockHeader() != BucketIndexFile::kItemBlockId) return false;
    ZrSerialization::AutoReadBlockStreamCloser closer(stream);
    if (stream.ReadString() != BucketIndexFile::kObjectStart) {
      HashTableLog::CacheTrace().Log("RCHashTable::%1", "Restore(): Error: object starter signature does not match.");
      return false;
    }
    ZrBase::SmartPtrI<Item> item = MakeCounted<Item>();
    if (Record::Load(*item, stream) != 0) {
      HashTableLog::CacheTrace().Log("RCHashTable::%1", "Restore(): Error loading object from buffer.");
      return false;
    }
    if (stream.ReadString() != BucketIndexFile::kObjectEnd) {
      HashTableLog::CacheTrace().Log("RCHashTable::%1", "Restore(): Error: object trailing signature does not match.");
      return false;
    }
    const Key key = Record::KeyOf(*item);
    Insert(item.Get(), key);  // a key read twice keeps its first item
    if (BucketIndexOf(key) != number - 1) rewriteAll = true;
    return true;
  }

  const uint32_t indexBitCount_;
  const uint32_t bucketCount_;
  const std::unique_ptr<Bucket[]> buckets_;
  ZrSynch::ReaderSlots readers_;  // section index + 1: the finds reading bucket index
  const uint32_t indexMask_;
  ZrSynch::AtomicLong itemCount_;
  std::atomic<uint32_t> fileCount_;
  std::atomic<bool> sweepPending_{true};
  const ZrBase::SmartPtrI<KeyManager::KeyManager> keyManager_;
  ZrSynch::Mutex surplusLock_{ZrSynch::LockCategory::kLeaf};  // no other lock is taken under it
  std::vector<uint32_t> keptSurplus_;    // unread files beyond the bucket count; guarded by surplusLock_
};
