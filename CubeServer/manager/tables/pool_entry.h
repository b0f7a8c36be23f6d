// CubeInfo: the element of the pool table. A small reference-counted record
// that owns one cube instance and gives the table its key, the instance's
// cube GUID (read under the instance's object lock, category 505; the pool
// bucket lock may be held, 507 -> 505). Callers reach the instance directly
// through GetInstance.
//
// The constructors create the instance; when it cannot be created the entry
// has none (GetInstance null, key GUID_NULL, LoadKey E_OUTOFMEMORY).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "CubeServer/include/reference_counted.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/types.h"

class CLYRCubeInst;
class CubeLKUPL1Key;
struct ICLYRCubeInfo;
struct ICLYRReportInstance;

namespace ZrCOMShared {
class CCondition;
class CFieldValue;
}  // namespace ZrCOMShared
namespace ZrSerialization {
class WriteBlockStream;
class ReadBlockStream;
}  // namespace ZrSerialization

// The hash of a cube GUID is its first 32-bit word.
struct LYRIDHashFunction {
  uint32_t operator()(const GUID& key) const noexcept {
    uint32_t word;
    std::memcpy(&word, &key, sizeof(word));
    return word;
  }
};

class CubeInfo : public ZrBase::ReferenceCounted {
 public:
  // An empty instance (restoring the pool, scans of cube-info files).
  CubeInfo();
  // An instance set up for the job that publishes a new cube: the locale ids
  // and user record come from the level-1 key; `locale` names the cube.
  CubeInfo(const GUID& id, ICLYRReportInstance* reportInstance, const CubeLKUPL1Key& level1Key, LONG locale);
  // A foreign copy of another node's cube (its cube info may be null).
  CubeInfo(const GUID& id, const std::u16string& remoteDirectory, ICLYRCubeInfo* cubeInfo);
  // Drops the instance's report instances before releasing it, so a cube
  // that leaves the pool for good drops its loaded data.
  ~CubeInfo() override;

  // Without a new reference; null when the instance could not be created.
  CLYRCubeInst* GetInstance() const { return instance_.Get(); }

  // The instance's cube GUID (GUID_NULL without an instance).
  GUID GetKey() const;
  // The key as one GUID value: the entry's record in a pool bucket file.
  void SaveKey(ZrSerialization::WriteBlockStream& stream) const;
  // Reads one GUID and makes it the instance's id: 0, or E_OUTOFMEMORY
  // without an instance. Damaged bytes raise the stream library's exceptions.
  int32_t LoadKey(ZrSerialization::ReadBlockStream& stream);

  // The instance against a search condition (false without an instance).
  bool Match(const ZrCOMShared::CCondition* condition) const;
  // The instance's value of one cube-info field (untouched without one).
  void GetFieldValue(int32_t fieldId, ZrCOMShared::CFieldValue* value) const;

 private:
  ZrCOM::ComPtr<CLYRCubeInst> instance_;
};

// The pool table writes and reads an entry's key as its record.
template <class Item>
struct HashTableItemRecord;

template <>
struct HashTableItemRecord<CubeInfo> {
  static void Save(CubeInfo& entry, ZrSerialization::WriteBlockStream& stream) { entry.SaveKey(stream); }
  static int32_t Load(CubeInfo& entry, ZrSerialization::ReadBlockStream& stream) { return entry.LoadKey(stream); }
  static GUID KeyOf(CubeInfo& entry) { return entry.GetKey(); }
};
