// The report data object of a report instance, and its table object.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

struct ICLYRReadBlockStream;
struct ICLYRReportTable;
struct ICLYRWriteBlockStream;

struct ICLYRReportData : IUnknown {
  COM_INTERFACE_IID(ICLYRReportData, "8D41F6A2-07B3-4C9E-B5D8-3E2A9F60C174");
  static constexpr std::string_view kName = "ICLYRReportData";

  virtual HRESULT GetTable(ICLYRReportTable** table) = 0;                              // 3
  // Releases index memory: up to `bytesToFree`; `freedBytes` says how much went.
  virtual HRESULT FreeIndexMemory(LONGLONG bytesToFree, LONGLONG* freedBytes) = 0;     // 25
  // The object saves and loads itself (state copy between report instances).
  virtual HRESULT Save(ICLYRWriteBlockStream* stream) = 0;                             // unpositioned
  virtual HRESULT Load(ICLYRReadBlockStream* stream) = 0;                              // unpositioned

  static constexpr HostOperation kOperations[] = {
      {3, "GetTable"},
      {25, "FreeIndexMemory"},
      {kUnpositionedBase + 0, "Save", false},
      {kUnpositionedBase + 1, "Load", false},
  };
};

struct ICLYRReportTable : IUnknown {
  COM_INTERFACE_IID(ICLYRReportTable, "E7C3902B-5A14-4D6F-9B80-12F4C8A6D359");
  static constexpr std::string_view kName = "ICLYRReportTable";

  virtual HRESULT GetRowCount(LONGLONG* rows) = 0;       // 35
  virtual HRESULT GetColumnCount(LONGLONG* columns) = 0;  // 36

  static constexpr HostOperation kOperations[] = {
      {35, "GetRowCount"},
      {36, "GetColumnCount"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRReportData::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReportTable::kOperations));
