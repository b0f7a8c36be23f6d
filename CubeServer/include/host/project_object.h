// The project object: its locale list, the ids of its special objects, its
// database connections, its locale and its settings.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

struct ICLYRLocaleEntry;
struct ICLYRLocaleList;
struct ICLYRProjectSettings;

namespace ProjectObjectValue {
inline constexpr LONG kRelatedObjectSearch = 20;  // types of operation 36
inline constexpr LONG kQuotaSearch = 23;
inline constexpr LONG kLocaleModeDefault = 1;
}  // namespace ProjectObjectValue

struct ICLYRObjectCollection;

struct ICLYRProjectObject : IUnknown {
  COM_INTERFACE_IID(ICLYRProjectObject, "2E6B94C1-7D3A-4F58-9A0C-E8B51D27F436");
  static constexpr std::string_view kName = "ICLYRProjectObject";

  virtual HRESULT GetObjectIdOfType(LONG type, GUID* id, SHORT* found) = 0;       // 36
  virtual HRESULT GetLocaleList(ICLYRLocaleList** list) = 0;                      // 58
  virtual HRESULT GetProjectId(GUID* id) = 0;                                     // unpositioned
  // An object answering ICLYRObjectInfo; its object id is the connection reference id.
  virtual HRESULT GetConnectionReference(IUnknown** reference) = 0;               // unpositioned
  // Items answer ICLYRObjectInfo; their object ids are the connection ids.
  virtual HRESULT GetDatabaseConnections(ICLYRObjectCollection** connections) = 0;  // unpositioned
  // The project locale: a locale object whose value entry gives the locale id.
  virtual HRESULT GetLocaleObject(IUnknown** locale) = 0;                         // unpositioned
  virtual HRESULT GetSettings(ICLYRProjectSettings** settings) = 0;               // unpositioned

  static constexpr HostOperation kOperations[] = {
      {36, "GetObjectIdOfType"},
      {58, "GetLocaleList"},
      {kUnpositionedBase + 0, "GetProjectId", false},
      {kUnpositionedBase + 1, "GetConnectionReference", false},
      {kUnpositionedBase + 2, "GetDatabaseConnections", false},
      {kUnpositionedBase + 3, "GetLocaleObject", false},
      {kUnpositionedBase + 4, "GetSettings", false},
  };
};

// The project's locale mode, queried on the project object.
struct ICLYRProjectLocaleMode : IUnknown {
  COM_INTERFACE_IID(ICLYRProjectLocaleMode, "729B5EEE-C178-4202-93A2-1E6D3568DA4C");
  static constexpr std::string_view kName = "ICLYRProjectLocaleMode";

  virtual HRESULT GetLocaleMode(LONG* mode) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetLocaleMode", false},
  };
};

// The locale object of a project.
struct ICLYRProjectLocale : IUnknown {
  COM_INTERFACE_IID(ICLYRProjectLocale, "91D4C7A5-0B2E-4E36-8F19-A3C6E52D08B7");
  static constexpr std::string_view kName = "ICLYRProjectLocale";

  virtual HRESULT GetLocaleValue(ICLYRLocaleEntry** value) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetLocaleValue", false},
  };
};

// A counted collection, index from 1.
struct ICLYRObjectCollection : IUnknown {
  COM_INTERFACE_IID(ICLYRObjectCollection, "D85F2B39-6C14-4A7E-B3D0-47E9A1C5F682");
  static constexpr std::string_view kName = "ICLYRObjectCollection";

  virtual HRESULT GetCount(LONG* count) = 0;                  // unpositioned
  virtual HRESULT GetItem(LONG index, IUnknown** item) = 0;   // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetCount", false},
      {kUnpositionedBase + 1, "GetItem", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYRProjectObject::kOperations));
static_assert(HostTableIsWellFormed(ICLYRProjectLocaleMode::kOperations));
static_assert(HostTableIsWellFormed(ICLYRProjectLocale::kOperations));
static_assert(HostTableIsWellFormed(ICLYRObjectCollection::kOperations));
