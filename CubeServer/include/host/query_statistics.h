// Statistics of a report execution, and the items of its lists.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

// Gives access to the statistics of a report execution, which can be read, partly set, and saved
// to or loaded from a block stream. Values come singly by property id or from numbered lists. For
// a list, the caller takes the count, fetches an item by index as a plain IUnknown, and queries it
// for the interface that fits the list id.
struct ICLYRReadBlockStream;
struct ICLYRWriteBlockStream;

struct ICLYRQueryStatistics : IUnknown {
  COM_INTERFACE_IID(ICLYRQueryStatistics, "BD4FACB9-F2D3-4C79-A444-C86AAC5446D5");
  static constexpr std::string_view kName = "ICLYRQueryStatistics";

  virtual HRESULT GetProperty(LONG id, VARIANT* value) = 0;                    // 3
  // A count of 3 means GetListItem indexes 0 to 2.
  virtual HRESULT GetListCount(LONG listId, SHORT* count) = 0;                 // 4
  // Index from 0.
  virtual HRESULT GetListItem(LONG listId, LONG index, IUnknown** item) = 0;   // 5
  virtual HRESULT Save(ICLYRWriteBlockStream* stream) = 0;                     // 9
  virtual HRESULT Load(ICLYRReadBlockStream* stream) = 0;                      // 10
  virtual HRESULT SetReportValue(LONG value) = 0;                              // 19
  virtual HRESULT GetStartValue(LONGLONG* start) = 0;                          // 20
  virtual HRESULT SetElapsedMilliseconds(LONGLONG milliseconds) = 0;           // 21

  // Numbers are not declaration positions: Save is declared fourth but is operation 9, so a new
  // method needs its own number here.
  static constexpr HostOperation kOperations[] = {
      {3, "GetProperty"},
      {4, "GetListCount"},
      {5, "GetListItem"},
      {9, "Save"},
      {10, "Load"},
      {19, "SetReportValue"},
      {20, "GetStartValue"},
      {21, "SetElapsedMilliseconds"},
  };
};

// An item of list 36: a name.
struct ICLYRQueryStatisticsName : IUnknown {
  COM_INTERFACE_IID(ICLYRQueryStatisticsName, "7BD03C35-F416-4D60-AE7C-FAC7A185834D");
  static constexpr std::string_view kName = "ICLYRQueryStatisticsName";

  // By COM rules the caller frees the returned string.
  virtual HRESULT GetName(BSTR* name) = 0;  // 5

  static constexpr HostOperation kOperations[] = {
      {5, "GetName"},
  };
};

// An item of list 34: properties by id.
struct ICLYRQueryStatisticsEntry : IUnknown {
  COM_INTERFACE_IID(ICLYRQueryStatisticsEntry, "03187CDE-883A-4A7B-95D1-248BF3F017F1");
  static constexpr std::string_view kName = "ICLYRQueryStatisticsEntry";

  // Shares number 3 with ICLYRQueryStatistics::GetProperty; numbers only need to be distinct
  // within one interface.
  virtual HRESULT GetProperty(LONG id, VARIANT* value) = 0;  // 3

  static constexpr HostOperation kOperations[] = {
      {3, "GetProperty"},
  };
};

// Evaluated at compile time, so a malformed table stops the build.
static_assert(HostTableIsWellFormed(ICLYRQueryStatistics::kOperations));
static_assert(HostTableIsWellFormed(ICLYRQueryStatisticsName::kOperations));
static_assert(HostTableIsWellFormed(ICLYRQueryStatisticsEntry::kOperations));
