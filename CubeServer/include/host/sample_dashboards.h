// The public sample dashboards folder and its dashboards: the cubes of the
// objects they hold are sample cubes.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

// The folder of the public sample dashboards (loaded as object type 8, flags 1).
inline constexpr GUID kPublicSampleDashboardsFolderId = ZrCOM::MakeGuid("6A3E1F52-08C4-4B7D-9E21-C5D0A8B3F746");
inline constexpr LONG kSampleFolderLoadFlags = 1;

struct ICLYRFolder : IUnknown {
  COM_INTERFACE_IID(ICLYRFolder, "02CE1032-B116-45AD-90E9-8CD8B35AF751");
  static constexpr std::string_view kName = "ICLYRFolder";

  virtual HRESULT GetCount(LONG* count) = 0;                   // unpositioned
  // Items from 1; each answers ICLYRObjectInfo (its object type).
  virtual HRESULT GetItem(LONG index, IUnknown** item) = 0;    // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetCount", false},
      {kUnpositionedBase + 1, "GetItem", false},
  };
};

// The objects a dashboard is made of, as (object type, object id).
struct ICLYRComponentObjectList : IUnknown {
  COM_INTERFACE_IID(ICLYRComponentObjectList, "B1E7053C-9D2A-4F68-8C14-3A70E5D29F81");
  static constexpr std::string_view kName = "ICLYRComponentObjectList";

  virtual HRESULT GetCount(LONG* count) = 0;                          // unpositioned
  // Entries from 1.
  virtual HRESULT GetEntry(LONG index, LONG* type, GUID* id) = 0;     // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetCount", false},
      {kUnpositionedBase + 1, "GetEntry", false},
  };
};

struct ICLYRDashboard : IUnknown {
  COM_INTERFACE_IID(ICLYRDashboard, "CD7B7B64-D687-4F85-A2C4-6651286583E1");
  static constexpr std::string_view kName = "ICLYRDashboard";

  virtual HRESULT GetComponentObjects(ICLYRComponentObjectList** list) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetComponentObjects", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYRFolder::kOperations));
static_assert(HostTableIsWellFormed(ICLYRComponentObjectList::kOperations));
static_assert(HostTableIsWellFormed(ICLYRDashboard::kOperations));
