// The interfaces of a cube info: the automation chain ILYRCubeInfo ..
// ILYRCubeInfo4 (read-only properties for administrators and scripts) and
// the native ICLYRCubeInfo (ids as GUIDs, arrays, the versioned save and
// load). Operations are declared in slot order; slots 0-2 are IUnknown's and,
// on the automation chain, slot 3 is the dispatch base's.
//
// An operation that both interfaces share has the same name and signature in
// both, so one implementation serves the two.
//
// Arrays handed out by GetLocales and GetDBConnectionIDs come from
// CoTaskMemAlloc; the caller frees them with CoTaskMemFree.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

// Only pointers to these types appear below, so the declarations are enough; code that uses the
// objects needs their full definitions.
struct SAFEARRAY;
struct ICLYRQueryStatistics;
struct ICLYRWriteBlockStream;
struct ICLYRReadBlockStream;

// Callers reach each operation by its slot, so the order is part of the contract: nothing may be
// moved, inserted or removed under the same IID. By the COM rules the caller owns what it is
// handed, freeing a BSTR with SysFreeString and clearing a VARIANT with VariantClear.
struct ILYRCubeInfo : IDispatch {
  COM_INTERFACE_IID(ILYRCubeInfo, "53B26B3D-06D9-44D4-AD2A-1A5467BD51D5");

  virtual HRESULT get_ID(BSTR* id) = 0;                                        // 4
  virtual HRESULT get_DefinitionID(BSTR* id) = 0;                              // 5
  virtual HRESULT get_Name(BSTR* name) = 0;                                    // 6
  virtual HRESULT get_Status(LONG* status) = 0;                                // 7
  // A LONG of kilobytes reaches 2,147,483,647 KB, just under 2 TB; the same type counting bytes
  // would stop just under 2 GB.
  virtual HRESULT get_Size(LONG* sizeKB) = 0;                                  // 8
  virtual HRESULT get_TotalHitCount(LONG* count) = 0;                          // 9
  virtual HRESULT get_HitCount(LONG* count) = 0;                               // 10
  virtual HRESULT get_CreationTime(VARIANT* time) = 0;                         // 11
  virtual HRESULT get_UpdateTime(VARIANT* time) = 0;                           // 12
  virtual HRESULT get_UseCount(LONG* count) = 0;                               // 13
  virtual HRESULT get_JobID(LONG* jobId) = 0;                                  // 14
  virtual HRESULT get_PromptAnswers(BSTR* details) = 0;                        // 15
  virtual HRESULT get_FileName(BSTR* path) = 0;                                // 16
  virtual HRESULT get_DataVersionID(BSTR* id) = 0;                             // 17
  virtual HRESULT get_ServerName(BSTR* name) = 0;                              // 18
  // A SAFEARRAY carries its own bounds, so no count is passed along as in the native GetLocales.
  // The caller destroys it with SafeArrayDestroy.
  virtual HRESULT get_Locales(SAFEARRAY** locales) = 0;                        // 19
  virtual HRESULT get_PersistedSize(LONG* sizeKB) = 0;                         // 20
  // Hands out two separate arrays, and the caller has to destroy both.
  virtual HRESULT get_DBConnection(SAFEARRAY** connectionIds, SAFEARRAY** loginIds) = 0;  // 21
  virtual HRESULT get_OwnerName(BSTR* name) = 0;                               // 22
  virtual HRESULT get_DefinitionVersionID(BSTR* id) = 0;                       // 23
  // The pointer comes with a reference that the caller releases.
  virtual HRESULT get_QueryStatistics(ICLYRQueryStatistics** statistics) = 0;  // 24
  virtual HRESULT get_LastHitTime(VARIANT* time) = 0;                          // 25
};

// Extends the chain by derivation: slots 4 to 25 keep their meaning and the new operation follows
// at 26, so callers that know only the first interface are not disturbed. A further addition needs
// a new derived interface with its own IID.
struct ILYRCubeInfo2 : ILYRCubeInfo {
  COM_INTERFACE_IID(ILYRCubeInfo2, "4E4810AC-8327-445A-BB8F-12632E25D381");

  virtual HRESULT get_OwnerID(BSTR* id) = 0;  // 26
};

// The counts are cut to a LONG here: 4,294,967,301 (2^32 + 5) reads as 5, and 2,147,483,648 reads
// as -2,147,483,648. Callers that may meet such numbers need ILYRCubeInfo4 or the native GetCount1
// and GetCount2.
struct ILYRCubeInfo3 : ILYRCubeInfo2 {
  COM_INTERFACE_IID(ILYRCubeInfo3, "B61D7EE2-8B53-4F9F-8A6F-0A07CB06CA3A");

  // The low 32 bits of the two counts.
  virtual HRESULT get_Count1(LONG* count) = 0;  // 27
  virtual HRESULT get_Count2(LONG* count) = 0;  // 28
};

// A double holds each whole number up to 2^53 = 9,007,199,254,740,992 exactly; above that the
// lowest digits may be rounded.
struct ILYRCubeInfo4 : ILYRCubeInfo3 {
  COM_INTERFACE_IID(ILYRCubeInfo4, "AACF24F1-DFD5-4772-B203-D93FF5E2D90A");

  // The whole counts, as doubles.
  virtual HRESULT get_Count1Ex(double* count) = 0;  // 29
  virtual HRESULT get_Count2Ex(double* count) = 0;  // 30
};

// Derives from IUnknown directly, so its operations start at slot 3 and shared ones sit elsewhere
// than on the automation chain: get_Name is slot 5 here and 6 there. A pointer to one interface
// therefore must not be cast blindly to the other; QueryInterface gives the right one.
struct ICLYRCubeInfo : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeInfo, "765475FE-A803-4CF7-8DF3-318402757A2E");

  // Ids are written into a GUID the caller provides, so unlike the BSTR forms there is nothing to
  // free.
  virtual HRESULT GetID(GUID* id) = 0;                                                      // 3
  virtual HRESULT GetDefinitionID(GUID* id) = 0;                                            // 4
  virtual HRESULT get_Name(BSTR* name) = 0;                                                 // 5
  virtual HRESULT get_Status(LONG* status) = 0;                                             // 6
  virtual HRESULT get_Size(LONG* sizeKB) = 0;                                               // 7
  virtual HRESULT get_TotalHitCount(LONG* count) = 0;                                       // 8
  virtual HRESULT get_HitCount(LONG* count) = 0;                                            // 9
  virtual HRESULT get_CreationTime(VARIANT* time) = 0;                                      // 10
  virtual HRESULT get_UpdateTime(VARIANT* time) = 0;                                        // 11
  virtual HRESULT get_UseCount(LONG* count) = 0;                                            // 12
  virtual HRESULT get_JobID(LONG* jobId) = 0;                                               // 13
  // The caller names the version for Save and for Load alike. Load takes it by value and hands
  // none back, so the caller must know the version before it starts to load.
  virtual HRESULT Save(ICLYRWriteBlockStream* stream, LONG version) = 0;                    // 14
  virtual HRESULT Load(ICLYRReadBlockStream* stream, LONG version) = 0;                     // 15
  virtual HRESULT get_PromptAnswers(BSTR* details) = 0;                                     // 16
  virtual HRESULT get_FileName(BSTR* path) = 0;                                             // 17
  virtual HRESULT GetDataVersionID(GUID* id) = 0;                                           // 18
  virtual HRESULT get_ServerName(BSTR* name) = 0;                                           // 19
  // A plain array has no length of its own, so `count` is the only bound a caller may use when
  // reading it.
  virtual HRESULT GetLocales(LONG* count, LONG** locales) = 0;                              // 20
  virtual HRESULT get_PersistedSize(LONG* sizeKB) = 0;                                      // 21
  // One count covers both arrays, so they have the same length; each is a separate allocation and
  // is freed on its own.
  virtual HRESULT GetDBConnectionIDs(LONG* count, GUID** connectionIds, GUID** loginIds) = 0;  // 22
  virtual HRESULT get_OwnerName(BSTR* name) = 0;                                            // 23
  virtual HRESULT GetRelatedObjectID(GUID* id) = 0;                                         // 24
  virtual HRESULT GetDefinitionVersionID(GUID* id) = 0;                                     // 25
  virtual HRESULT GetQueryStatistics(ICLYRQueryStatistics** statistics) = 0;                // 26
  virtual HRESULT get_LastHitTime(VARIANT* time) = 0;                                       // 27
  virtual HRESULT GetOwnerID(GUID* id) = 0;                                                 // 28
  virtual HRESULT GetUpdateTimeLocal(VARIANT* time) = 0;                                    // 29
  virtual HRESULT get_Count1(LONG* count) = 0;                                              // 30
  virtual HRESULT get_Count2(LONG* count) = 0;                                              // 31
  // A VARIANT_BOOL is -1 for true and 0 for false, so callers should compare with VARIANT_FALSE,
  // not with 1.
  virtual HRESULT GetDefinitionFlag(VARIANT_BOOL* flag) = 0;                                // 32
  // The full 64-bit value, with neither the cut of get_Count1 nor the rounding of a double.
  virtual HRESULT GetCount1(LONGLONG* count) = 0;                                           // 33
  virtual HRESULT GetCount2(LONGLONG* count) = 0;                                           // 34
};

