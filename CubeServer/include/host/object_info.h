// Object information: what every metadata object tells about itself (ids,
// names, version, owner, property sets), and its own save and load.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

// Gives one common view of a metadata object: callers read its identity, texts, version and
// relations through getters, and have it write itself to a block stream or read itself back from
// one. Display names sit on a separate object, which is fetched first and then asked for the name
// in one locale at a time. Each interface ends in a table that ties its methods to operation
// numbers for tracing.
struct ICLYRNames;
struct ICLYRObjectSource;
struct ICLYRPropertySets;
struct ICLYRReadBlockStream;
struct ICLYRWriteBlockStream;

struct ICLYRObjectInfo : IUnknown {
  COM_INTERFACE_IID(ICLYRObjectInfo, "1015F8DB-2536-4B64-92CA-D3ABA1B368B9");
  static constexpr std::string_view kName = "ICLYRObjectInfo";

  virtual HRESULT SetVersionId(REFGUID id) = 0;                                       // 7
  virtual HRESULT GetOwnerId(GUID* id) = 0;                                           // 9
  virtual HRESULT GetSecondText(BSTR* text) = 0;                                      // 16
  virtual HRESULT GetObjectId(GUID* id) = 0;                                          // 20
  virtual HRESULT GetObjectName(BSTR* name) = 0;                                      // 22
  // Gives the version id too, like operation 36.
  virtual HRESULT GetStoredVersionId(GUID* id) = 0;                                   // 24
  // S_OK with null for an object without parent.
  virtual HRESULT GetParent(IUnknown** parent) = 0;                                   // 25
  virtual HRESULT GetPropertySets(ICLYRPropertySets** sets) = 0;                      // 29
  virtual HRESULT GetObjectSource(ICLYRObjectSource** source) = 0;                    // 30
  virtual HRESULT GetVersionId(GUID* id) = 0;                                         // 36
  virtual HRESULT GetOwner(IUnknown** owner) = 0;                                     // 37
  // SaveObject and LoadObject take different stream kinds, the same two that Writer() and Reader()
  // of ObjectStreamHolder return, so a stream opened for one direction suits only the matching
  // call.
  virtual HRESULT SaveObject(ICLYRWriteBlockStream* stream, LONG reserved, LONG flags, IUnknown* session) = 0;  // 78
  virtual HRESULT LoadObject(ICLYRReadBlockStream* stream, LONG locale) = 0;          // 79
  virtual HRESULT GetDefinitionFlag(SHORT* flag) = 0;                                 // 80
  virtual HRESULT GetNames(ICLYRNames** names) = 0;                                   // 87
  virtual HRESULT GetSubtype(LONG* subtype) = 0;                                      // unpositioned
  // 0 means personalised.
  virtual HRESULT GetPersonalisationFlag(LONG* flag) = 0;                             // unpositioned
  virtual HRESULT GetObjectType(LONG* type) = 0;                                      // unpositioned
  // The object source the object was loaded through.
  virtual HRESULT GetLoadingSource(ICLYRObjectSource** source) = 0;                   // unpositioned

  // The last four rows carry the stand-by numbers 1000 to 1003, so HostMethodOf with 1002 gives
  // GetObjectType. Rows must stay in ascending order: a positioned operation 40 would go between
  // 37 and 78, and a fifth unpositioned one would take 1004.
  static constexpr HostOperation kOperations[] = {
      {7, "SetVersionId"},
      {9, "GetOwnerId"},
      {16, "GetSecondText"},
      {20, "GetObjectId"},
      {22, "GetObjectName"},
      {24, "GetStoredVersionId"},
      {25, "GetParent"},
      {29, "GetPropertySets"},
      {30, "GetObjectSource"},
      {36, "GetVersionId"},
      {37, "GetOwner"},
      {78, "SaveObject"},
      {79, "LoadObject"},
      {80, "GetDefinitionFlag"},
      {87, "GetNames"},
      {kUnpositionedBase + 0, "GetSubtype", false},
      {kUnpositionedBase + 1, "GetPersonalisationFlag", false},
      {kUnpositionedBase + 2, "GetObjectType", false},
      {kUnpositionedBase + 3, "GetLoadingSource", false},
  };
};

// Display names of an object by locale.
struct ICLYRNames : IUnknown {
  COM_INTERFACE_IID(ICLYRNames, "6A2D8F14-9C3B-4E05-B7A1-D05E3C92F6B8");
  static constexpr std::string_view kName = "ICLYRNames";

  virtual HRESULT GetName(LONG locale, LONG reserved, BSTR* name) = 0;  // 3

  static constexpr HostOperation kOperations[] = {
      {3, "GetName"},
  };
};

// Checks only the order and range of the numbers. A method without a row, or with its name
// misspelt there, still compiles, and HostOperationOf then returns -1 for it.
static_assert(HostTableIsWellFormed(ICLYRObjectInfo::kOperations));
static_assert(HostTableIsWellFormed(ICLYRNames::kOperations));
