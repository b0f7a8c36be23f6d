// Locale lists of a project or a definition, and their entries.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

// Gives a caller the locales of a list, either by counting them and fetching each entry by index
// or by taking the default entry at once; the entry then yields the locale id.
struct ICLYRLocaleEntry;

struct ICLYRLocaleList : IUnknown {
  COM_INTERFACE_IID(ICLYRLocaleList, "4F8A1D36-E2C7-4B90-A5D3-8C61F07B2E49");
  static constexpr std::string_view kName = "ICLYRLocaleList";

  // Index from 1.
  virtual HRESULT GetEntry(LONG index, ICLYRLocaleEntry** entry) = 0;  // 3
  // As indexes start at 1, a count of 3 means entries 1, 2 and 3, so a loop has to include the
  // count itself.
  virtual HRESULT GetCount(LONG* count) = 0;                           // 6
  virtual HRESULT GetDefaultEntry(ICLYRLocaleEntry** entry) = 0;       // 13

  static constexpr HostOperation kOperations[] = {
      {3, "GetEntry"},
      {6, "GetCount"},
      {13, "GetDefaultEntry"},
  };
};

struct ICLYRLocaleEntry : IUnknown {
  COM_INTERFACE_IID(ICLYRLocaleEntry, "C15B7E02-3D9F-4A68-B0E4-5F27A8C3D190");
  static constexpr std::string_view kName = "ICLYRLocaleEntry";

  virtual HRESULT GetLocaleId(LONG* locale) = 0;  // 5

  static constexpr HostOperation kOperations[] = {
      {5, "GetLocaleId"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRLocaleList::kOperations));
static_assert(HostTableIsWellFormed(ICLYRLocaleEntry::kOperations));
