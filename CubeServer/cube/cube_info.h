// ZrCOMShared::CLYRCubeInfo: the descriptive record of one cube and the COM
// object that shows it (automation ILYRCubeInfo..ILYRCubeInfo4, native
// ICLYRCubeInfo). It is the base of the cube instance, which adds the loaded
// data; a free-standing cube info is made as CComObject<CLYRCubeInfo>.
//
// Every field sits in one CubeInfoRecord guarded by the object lock
// (category 505). Getters, both saves and both reads hold the lock for their
// whole run, so a record is never seen half-written. The readers fill a copy
// of the record and swap it in only when the whole record was read.
//
// Files: cube_info.cpp (record, accessors, copy), cube_info_getters.cpp (the
// interface getters), cube_info_format_a.cpp (COM save and load),
// cube_info_format_b.cpp (the cube-info file record).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "CubeServer/cube/cube_info_record.h"
#include "CubeServer/include/cube_info_interfaces.h"
#include "platform/com/com_object.h"
#include "platform/com/dispatch.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "platform/datatype/date_time.h"
#include "platform/synch/critical_section.h"

namespace ZrSerialization {
class WriteBlockStream;
class ReadBlockStream;
}  // namespace ZrSerialization

namespace ZrCOMShared {

// Block ids of both stream forms.
inline constexpr uint16_t kCubeInfoBlockId = 1000;
inline constexpr uint16_t kCubeInfoStatisticsBlockId = 1001;

// The interfaces of a cube info in QueryInterface order; a derived class
// adds its own after them.
template <class... More>
using CubeInfoInterfaceMap = ZrCOM::InterfaceMap<ILYRCubeInfo, ILYRCubeInfo2, ILYRCubeInfo3, ILYRCubeInfo4,
                                                 ICLYRCubeInfo, ZrCOM::As<IDispatch, ILYRCubeInfo4>, More...>;

class CLYRCubeInfo : public CComObjectRootEx, public IDispatchImpl<ILYRCubeInfo4>, public ICLYRCubeInfo {
 public:
  using InterfaceMap = CubeInfoInterfaceMap<>;

  CLYRCubeInfo();
  CLYRCubeInfo(const CLYRCubeInfo&) = delete;
  CLYRCubeInfo& operator=(const CLYRCubeInfo&) = delete;
  virtual ~CLYRCubeInfo();

  // A new free-standing cube info with one reference, or E_OUTOFMEMORY.
  static HRESULT Create(CComObject<CLYRCubeInfo>** created);

  // ---- automation and native getters (shared names serve both) ----
  HRESULT get_ID(BSTR* id) override;
  HRESULT get_DefinitionID(BSTR* id) override;
  HRESULT get_Name(BSTR* name) override;
  HRESULT get_Status(LONG* status) override;
  HRESULT get_Size(LONG* sizeKB) override;
  HRESULT get_TotalHitCount(LONG* count) override;
  HRESULT get_HitCount(LONG* count) override;
  HRESULT get_CreationTime(VARIANT* time) override;
  HRESULT get_UpdateTime(VARIANT* time) override;
  HRESULT get_UseCount(LONG* count) override;
  HRESULT get_JobID(LONG* jobId) override;
  HRESULT get_PromptAnswers(BSTR* details) override;
  HRESULT get_FileName(BSTR* path) override;
  HRESULT get_DataVersionID(BSTR* id) override;
  HRESULT get_ServerName(BSTR* name) override;
  HRESULT get_Locales(SAFEARRAY** locales) override;
  HRESULT get_PersistedSize(LONG* sizeKB) override;
  HRESULT get_DBConnection(SAFEARRAY** connectionIds, SAFEARRAY** loginIds) override;
  HRESULT get_OwnerName(BSTR* name) override;
  HRESULT get_DefinitionVersionID(BSTR* id) override;
  HRESULT get_QueryStatistics(ICLYRQueryStatistics** statistics) override;
  HRESULT get_LastHitTime(VARIANT* time) override;
  HRESULT get_OwnerID(BSTR* id) override;
  HRESULT get_Count1(LONG* count) override;
  HRESULT get_Count2(LONG* count) override;
  HRESULT get_Count1Ex(double* count) override;
  HRESULT get_Count2Ex(double* count) override;

  // ---- native only ----
  HRESULT GetID(GUID* id) override;
  HRESULT GetDefinitionID(GUID* id) override;
  // Format A. Version 1 carries items 1-15 only; any other version the whole
  // record. A load takes effect only when the whole record was read.
  HRESULT Save(ICLYRWriteBlockStream* stream, LONG version) override;
  HRESULT Load(ICLYRReadBlockStream* stream, LONG version) override;
  HRESULT GetDataVersionID(GUID* id) override;
  HRESULT GetLocales(LONG* count, LONG** locales) override;
  HRESULT GetDBConnectionIDs(LONG* count, GUID** connectionIds, GUID** loginIds) override;
  HRESULT GetRelatedObjectID(GUID* id) override;
  HRESULT GetDefinitionVersionID(GUID* id) override;
  HRESULT GetQueryStatistics(ICLYRQueryStatistics** statistics) override;
  HRESULT GetOwnerID(GUID* id) override;
  HRESULT GetUpdateTimeLocal(VARIANT* time) override;
  HRESULT GetDefinitionFlag(VARIANT_BOOL* flag) override;
  HRESULT GetCount1(LONGLONG* count) override;
  HRESULT GetCount2(LONGLONG* count) override;

  // ---- inside the module (each under the object lock) ----
  HRESULT GetCreationTime(ZrDataType::DateTime& time);
  HRESULT GetUpdateTime(ZrDataType::DateTime& time);
  HRESULT GetLastHitTime(ZrDataType::DateTime& time);

  // Format B: the record of the cube-info file and of an exported cube. Item
  // writes and reads throw the stream library's exceptions (the callers
  // catch them); other failures are returned. Either way a failed read
  // leaves the record as it was.
  HRESULT WriteCubeInfoRecord(ZrSerialization::WriteBlockStream& stream);
  HRESULT ReadCubeInfoRecord(ZrSerialization::ReadBlockStream& stream, bool headerOnly);

  // Copies every field but the owner id, the two counts and the definition
  // flag from `other`. Takes no lock: the caller holds what it needs.
  void CopyCubeInfoFields(const CLYRCubeInfo& other);

  // One field by its member, under the object lock:
  //   info.GetField(&CubeInfoRecord::name);
  //   info.SetField(&CubeInfoRecord::status, 0x2u);
  template <class T>
  T GetField(T CubeInfoRecord::*field) {
    ZrSynch::CriticalSection::SmartLock guard(GetObjectLock());
    return record_.*field;
  }
  template <class T, class Value>
  void SetField(T CubeInfoRecord::*field, Value&& value) {
    ZrSynch::CriticalSection::SmartLock guard(GetObjectLock());
    record_.*field = std::forward<Value>(value);
  }
  // The whole record, copied or replaced under the object lock.
  CubeInfoRecord GetRecord();
  void SetRecord(CubeInfoRecord record);

 protected:
  // For derived classes that hold the object lock already.
  CubeInfoRecord& Record() { return record_; }
  const CubeInfoRecord& Record() const { return record_; }

  // The format A save without taking the lock (a derived class refreshes its
  // use count under the lock first, then saves).
  HRESULT SaveFormatA(ICLYRWriteBlockStream* stream, LONG version);

 private:
  // Runs `read` on a copy of the record under the object lock and, when it
  // succeeds, swaps the copy in.
  template <class Read>
  HRESULT ReadIntoCopy(Read read);

  CubeInfoRecord record_;
};

template <class Read>
HRESULT CLYRCubeInfo::ReadIntoCopy(Read read) {
  ZrSynch::CriticalSection::SmartLock guard(GetObjectLock());
  CubeInfoRecord copy = record_;
  const HRESULT hr = read(copy);
  if (SUCCEEDED(hr)) record_ = std::move(copy);
  return hr;
}

}  // namespace ZrCOMShared
