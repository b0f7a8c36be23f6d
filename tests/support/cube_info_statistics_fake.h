// Query statistics for cube-info tests: a value and a text that the object
// saves and loads through the COM block streams, and a factory installed
// for the length of a test.
#pragma once

#include <string>

#include "CubeServer/include/host/query_statistics.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "platform/com/query_statistics_factory.h"
#include "platform/serialization/com_block_stream.h"

namespace cube_info_test {

class FakeStatistics : public ICLYRQueryStatistics, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRQueryStatistics>;

  static inline bool failLoads = false;

  LONG value = 0;
  std::u16string text;

  // Property 1 is the value, property 2 the text.
  HRESULT GetProperty(LONG id, VARIANT* out) override {
    if (out == nullptr) return E_POINTER;
    if (id == 1) return ZrCOM::Variant(static_cast<int32_t>(value)).CopyTo(out);
    if (id == 2) return ZrCOM::Variant(std::u16string_view(text)).CopyTo(out);
    VariantInit(out);
    return S_FALSE;
  }
  HRESULT GetListCount(LONG, SHORT*) override { return E_NOTIMPL; }
  HRESULT GetListItem(LONG, LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT Save(ICLYRWriteBlockStream* stream) override {
    if (HRESULT hr = stream->WriteInt(value); FAILED(hr)) return hr;
    ZrCOM::Bstr copy(text);
    return stream->WriteString(copy.Get());
  }
  HRESULT Load(ICLYRReadBlockStream* stream) override {
    if (failLoads) return E_FAIL;
    if (HRESULT hr = stream->ReadInt(&value); FAILED(hr)) return hr;
    ZrCOM::Bstr read;
    if (HRESULT hr = stream->ReadString(read.Receive()); FAILED(hr)) return hr;
    text = read.ToU16String();
    return S_OK;
  }
  HRESULT SetReportValue(LONG) override { return E_NOTIMPL; }
  HRESULT GetStartValue(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetElapsedMilliseconds(LONGLONG) override { return E_NOTIMPL; }
};

inline ZrCOM::ComPtr<ICLYRQueryStatistics> NewFakeStatistics(LONG value = 0, std::u16string text = {}) {
  auto* created = new CComObjectNoLock<FakeStatistics>();
  created->value = value;
  created->text = std::move(text);
  return ZrCOM::ComPtr<ICLYRQueryStatistics>(created);
}

inline HRESULT MakeFakeStatistics(ICLYRQueryStatistics** statistics) {
  *statistics = NewFakeStatistics().Detach();
  return S_OK;
}

inline LONG FakeStatisticsValue(ICLYRQueryStatistics* statistics) {
  ZrCOM::Variant value;
  statistics->GetProperty(1, value.Receive());
  return value.Get().lVal;
}

inline std::u16string FakeStatisticsText(ICLYRQueryStatistics* statistics) {
  ZrCOM::Variant value;
  statistics->GetProperty(2, value.Receive());
  return std::u16string(ZrCOM::BstrView(value.Get().bstrVal));
}

// Installs a statistics factory (the fake one unless told otherwise) and
// puts back the previous one at the end of the scope.
class ScopedStatisticsFactory {
 public:
  explicit ScopedStatisticsFactory(ZrCOMShared::QueryStatisticsFactory factory = MakeFakeStatistics)
      : previous_(ZrCOMShared::SetQueryStatisticsFactory(factory)) {}
  ~ScopedStatisticsFactory() { ZrCOMShared::SetQueryStatisticsFactory(previous_); }
  ScopedStatisticsFactory(const ScopedStatisticsFactory&) = delete;
  ScopedStatisticsFactory& operator=(const ScopedStatisticsFactory&) = delete;

 private:
  ZrCOMShared::QueryStatisticsFactory previous_;
};

// New fake statistics refuse to load themselves for the length of the scope.
class FailingStatisticsLoad {
 public:
  FailingStatisticsLoad() { FakeStatistics::failLoads = true; }
  ~FailingStatisticsLoad() { FakeStatistics::failLoads = false; }
  FailingStatisticsLoad(const FailingStatisticsLoad&) = delete;
  FailingStatisticsLoad& operator=(const FailingStatisticsLoad&) = delete;
};

}  // namespace cube_info_test
