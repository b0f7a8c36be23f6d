// The getters of the automation and native interfaces. Each tests its
// out-pointers, copies the value under the object lock and answers S_OK
// unless it says otherwise.
#include <string_view>

#include "CubeServer/cube/cube_info.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/query_statistics.h"
#include "platform/base/guid_text.h"
#include "platform/com/safearray.h"
#include "platform/com/task_memory.h"
#include "platform/comshared/to_local_variant.h"

namespace ZrCOMShared {
namespace {

using Guard = ZrSynch::CriticalSection::SmartLock;

// The argument is evaluated before the null test, so GetField has already copied the field and
// left the lock when the caller's memory is written. The cast follows the type of `out`, which
// lets one template serve LONG, double, LONGLONG, GUID and VARIANT_BOOL results.
template <class T, class Value>
HRESULT Give(T* out, const Value& value) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

// A new BSTR; empty texts and null BSTRs both give null.
HRESULT GiveText(BSTR* out, std::u16string_view text) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Null is the usual BSTR for an empty text, so returning here leaves a null pointer after the
  // allocation below with one meaning: out of memory.
  if (text.empty()) return S_OK;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT GiveGuidText(BSTR* out, const GUID& guid) { return GiveText(out, ZrBase::Guid2String(guid)); }

// Empty for the no-date value; the conversion's own result does not matter.
HRESULT GiveDate(VARIANT* out, const ZrDataType::DateTime& date, bool toLocal) {
  if (out == nullptr) return E_POINTER;
  // VariantInit marks the VARIANT as VT_EMPTY without releasing what it held, so `out` is treated
  // as uninitialised memory. This also gives the no-date case its answer, since nothing more is
  // written then.
  VariantInit(out);
  if (date != kNoDate) static_cast<void>(TolocalVARIANT(date, out, toLocal));
  return S_OK;
}

}  // namespace

using R = CubeInfoRecord;

HRESULT CLYRCubeInfo::get_ID(BSTR* id) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveGuidText(id, GetField(&R::cubeInstanceId)); });
}
HRESULT CLYRCubeInfo::get_DefinitionID(BSTR* id) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveGuidText(id, GetField(&R::definitionId)); });
}
// Copying a std::u16string may throw when memory runs out, so the text getters do their work
// inside GuardComEntry while the plain number getters call Give directly. The copy is a temporary
// that lives until GiveText returns, which keeps the view on it valid during the allocation.
HRESULT CLYRCubeInfo::get_Name(BSTR* name) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveText(name, GetField(&R::name)); });
}
HRESULT CLYRCubeInfo::get_Status(LONG* status) {
  // Clears bits 28-31, so a stored 0x10000040 is shown as 0x40 and the result is never negative.
  // Search filters on the status see all 32 bits and can therefore differ from what is shown here.
  return Give(status, GetField(&R::status) & ~CubeInfoStatus::kKeyTypeMask);
}
HRESULT CLYRCubeInfo::get_Size(LONG* sizeKB) { return Give(sizeKB, GetField(&R::sizeKB)); }
HRESULT CLYRCubeInfo::get_TotalHitCount(LONG* count) { return Give(count, GetField(&R::totalHitCount)); }
HRESULT CLYRCubeInfo::get_HitCount(LONG* count) { return Give(count, GetField(&R::hitCount)); }
HRESULT CLYRCubeInfo::get_CreationTime(VARIANT* time) { return GiveDate(time, GetField(&R::creationTime), false); }
HRESULT CLYRCubeInfo::get_UpdateTime(VARIANT* time) { return GiveDate(time, GetField(&R::updateTime), false); }
HRESULT CLYRCubeInfo::get_UseCount(LONG* count) { return Give(count, GetField(&R::useCount)); }
HRESULT CLYRCubeInfo::get_JobID(LONG* jobId) { return Give(jobId, GetField(&R::lastUpdateJobId)); }
HRESULT CLYRCubeInfo::get_PromptAnswers(BSTR* details) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveText(details, GetField(&R::promptDetails).View()); });
}
HRESULT CLYRCubeInfo::get_FileName(BSTR* path) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveText(path, GetField(&R::cubeFilePath)); });
}
HRESULT CLYRCubeInfo::get_DataVersionID(BSTR* id) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveGuidText(id, GetField(&R::dataVersionId)); });
}
HRESULT CLYRCubeInfo::get_ServerName(BSTR* name) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveText(name, GetField(&R::serverName)); });
}
HRESULT CLYRCubeInfo::get_PersistedSize(LONG* sizeKB) { return Give(sizeKB, GetField(&R::persistedSizeKB)); }
HRESULT CLYRCubeInfo::get_OwnerName(BSTR* name) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveText(name, GetField(&R::ownerName).View()); });
}
HRESULT CLYRCubeInfo::get_DefinitionVersionID(BSTR* id) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveGuidText(id, GetField(&R::definitionVersionId)); });
}
HRESULT CLYRCubeInfo::get_LastHitTime(VARIANT* time) { return GiveDate(time, GetField(&R::lastHitTime), false); }
HRESULT CLYRCubeInfo::get_OwnerID(BSTR* id) {
  return GuardComEntry("CLYRCubeInfo getter", [&] { return GiveGuidText(id, GetField(&R::ownerId)); });
}
// Only the low 32 bits show; the Ex forms give the whole count.
HRESULT CLYRCubeInfo::get_Count1(LONG* count) { return Give(count, static_cast<uint32_t>(GetField(&R::count1))); }
// Going through uint32_t drops the upper half: 4294967301 shows as 5. A low half from 2^31 up
// turns negative in a LONG, so 3000000000 shows as -1294967296.
HRESULT CLYRCubeInfo::get_Count2(LONG* count) { return Give(count, static_cast<uint32_t>(GetField(&R::count2))); }
// A double holds whole numbers exactly up to 2^53; above that the count may be rounded, and
// GetCount1 gives the exact 64-bit value.
HRESULT CLYRCubeInfo::get_Count1Ex(double* count) { return Give(count, GetField(&R::count1)); }
HRESULT CLYRCubeInfo::get_Count2Ex(double* count) { return Give(count, GetField(&R::count2)); }

// The native forms copy the 16 bytes and allocate nothing, so the caller has no text to free. A
// field that was never set gives the null GUID with S_OK.
HRESULT CLYRCubeInfo::GetID(GUID* id) { return Give(id, GetField(&R::cubeInstanceId)); }
HRESULT CLYRCubeInfo::GetDefinitionID(GUID* id) { return Give(id, GetField(&R::definitionId)); }
HRESULT CLYRCubeInfo::GetDataVersionID(GUID* id) { return Give(id, GetField(&R::dataVersionId)); }
HRESULT CLYRCubeInfo::GetRelatedObjectID(GUID* id) { return Give(id, GetField(&R::relatedObjectId)); }
HRESULT CLYRCubeInfo::GetDefinitionVersionID(GUID* id) { return Give(id, GetField(&R::definitionVersionId)); }
HRESULT CLYRCubeInfo::GetOwnerID(GUID* id) { return Give(id, GetField(&R::ownerId)); }
// updateTime is kept in UTC. This form asks the conversion for local time, which get_UpdateTime
// does not.
HRESULT CLYRCubeInfo::GetUpdateTimeLocal(VARIANT* time) { return GiveDate(time, GetField(&R::updateTime), true); }
HRESULT CLYRCubeInfo::GetDefinitionFlag(VARIANT_BOOL* flag) {
  // VARIANT_TRUE is -1; casting the bool itself would give 1, which fails a caller's comparison
  // with VARIANT_TRUE.
  return Give(flag, GetField(&R::definitionFlag) ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CLYRCubeInfo::GetCount1(LONGLONG* count) { return Give(count, GetField(&R::count1)); }
HRESULT CLYRCubeInfo::GetCount2(LONGLONG* count) { return Give(count, GetField(&R::count2)); }

// The caller owns the returned array. The ids come from a std::set, so they are distinct and
// ascending; an empty set gives an array of length zero, which stands for all locales.
HRESULT CLYRCubeInfo::get_Locales(SAFEARRAY** locales) {
  if (locales == nullptr) return E_POINTER;
  *locales = nullptr;
  // One lock covers both the size and the copying loop. If the set could grow in between, the loop
  // would write past the end of the array.
  Guard guard(GetObjectLock());
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI4, 0, static_cast<ULONG>(record_.localeIds.size()));
  if (array == nullptr) return E_OUTOFMEMORY;
  void* data = nullptr;
  // Until the end of the method the array belongs to this code, so a failure here has to destroy
  // it.
  if (const HRESULT hr = SafeArrayAccessData(array, &data); FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  auto* ids = static_cast<ULONG*>(data);
  for (const int32_t locale : record_.localeIds) *ids++ = static_cast<ULONG>(locale);
  // Must come before the array is handed out: SafeArrayDestroy refuses an array whose data is
  // still being accessed, and the caller could not free it.
  SafeArrayUnaccessData(array);
  *locales = array;
  return S_OK;
}

HRESULT CLYRCubeInfo::get_DBConnection(SAFEARRAY** connectionIds, SAFEARRAY** loginIds) {
  return GuardComEntry("CLYRCubeInfo getter", [&] {
    // GetDBConnection works on the live user record and not on a copy, so the lock stays held
    // until it has finished with both arrays.
    Guard guard(GetObjectLock());
    return record_.user.GetDBConnection(connectionIds, loginIds);
  });
}

HRESULT CLYRCubeInfo::get_QueryStatistics(ICLYRQueryStatistics** statistics) {
  if (statistics == nullptr) return E_POINTER;
  *statistics = nullptr;
  Guard guard(GetObjectLock());
  // A cube without statistics answers S_OK with a null pointer, and so does a failed
  // QueryInterface, so callers must test the pointer and not the result. On success QueryInterface
  // has added a reference that the caller releases.
  if (record_.queryStatistics) {
    static_cast<void>(record_.queryStatistics->QueryInterface(IID_OF<ICLYRQueryStatistics>(),
                                                              reinterpret_cast<void**>(statistics)));
  }
  return S_OK;
}

HRESULT CLYRCubeInfo::GetQueryStatistics(ICLYRQueryStatistics** statistics) {
  if (statistics == nullptr) return E_POINTER;
  Guard guard(GetObjectLock());
  // Unlike the property form, this one passes on the result of CopyTo.
  return record_.queryStatistics.CopyTo(statistics);
}

HRESULT CLYRCubeInfo::GetLocales(LONG* count, LONG** locales) {
  if (count == nullptr || locales == nullptr) return E_POINTER;
  *count = 0;
  *locales = nullptr;
  Guard guard(GetObjectLock());
  const size_t n = record_.localeIds.size();
  // The caller frees the block with CoTaskMemFree. For an empty set the request is for zero bytes,
  // which still yields a non-null pointer, so the caller gets count 0 with a block to free. On
  // failure the outputs keep the 0 and null set above.
  auto* array = static_cast<LONG*>(CoTaskMemAlloc(n * sizeof(LONG)));
  if (array == nullptr) return E_OUTOFMEMORY;
  LONG* next = array;
  for (const int32_t locale : record_.localeIds) *next++ = locale;
  *count = static_cast<LONG>(n);
  *locales = array;
  return S_OK;
}

// Gives two parallel arrays: connectionIds[i] and loginIds[i] come from the same pair, and `count`
// is the length of each. The caller frees both with CoTaskMemFree.
HRESULT CLYRCubeInfo::GetDBConnectionIDs(LONG* count, GUID** connectionIds, GUID** loginIds) {
  if (count == nullptr || connectionIds == nullptr || loginIds == nullptr) return E_POINTER;
  *count = 0;
  *connectionIds = nullptr;
  *loginIds = nullptr;
  Guard guard(GetObjectLock());
  // A reference into the live record, valid only while the guard is held.
  const DBConnectionPairSet& pairs = record_.user.DBConnectionIDs();
  auto* firsts = static_cast<GUID*>(CoTaskMemAlloc(pairs.size() * sizeof(GUID)));
  auto* seconds = static_cast<GUID*>(CoTaskMemAlloc(pairs.size() * sizeof(GUID)));
  // Either allocation may have failed alone. CoTaskMemFree ignores null, so freeing both covers
  // each case, and the outputs are assigned only after both succeeded.
  if (firsts == nullptr || seconds == nullptr) {
    CoTaskMemFree(firsts);
    CoTaskMemFree(seconds);
    return E_OUTOFMEMORY;
  }
  size_t i = 0;
  for (const DBConnectionPair& pair : pairs) {
    firsts[i] = pair.first;
    seconds[i] = pair.second;
    ++i;
  }
  *count = static_cast<LONG>(pairs.size());
  *connectionIds = firsts;
  *loginIds = seconds;
  return S_OK;
}

}  // namespace ZrCOMShared
