/*
 * Connects the native block streams to statistics objects that read and write through COM stream
 * interfaces. Saving and loading share one helper, which creates an adapter, attaches the stream,
 * runs the transfer and detaches the stream again.
 */
#include "CubeServer/cube/cube_info_statistics.h"

#include "CubeServer/include/host/query_statistics.h"
#include "platform/com/query_statistics_factory.h"
#include "platform/serialization/com_block_stream.h"

namespace ZrCOMShared {
namespace {

// Lends `stream` to a new adapter for the length of `use`, then takes it back.
template <class Adapter, class Stream, class Create, class Use>
HRESULT WithAdapter(Stream& stream, Create create, Use use) {
  ZrCOM::ComPtr<Adapter> adapter;
  if (const HRESULT hr = create(adapter.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = adapter->Attach(&stream); FAILED(hr)) return hr;
  // The code is kept, not returned at once, because the stream must be detached after a failed
  // transfer too. The caller gets this code; the one from Detach is dropped.
  const HRESULT hr = use(adapter.Get());
  Stream* lent = nullptr;
  static_cast<void>(adapter->Detach(&lent));
  return hr;
}

}  // namespace

HRESULT SaveStatistics(ICLYRQueryStatistics* statistics, ZrSerialization::WriteBlockStream& stream) {
  if (statistics == nullptr) return E_POINTER;
  return WithAdapter<ICLYRWriteBlockStream>(stream, ZrCOMSerialization::CreateWriteBlockStreamInstance,
                                            [&](ICLYRWriteBlockStream* adapter) { return statistics->Save(adapter); });
}

HRESULT LoadStatistics(ZrSerialization::ReadBlockStream& stream, ZrCOM::ComPtr<ICLYRQueryStatistics>& statistics) {
  ZrCOM::ComPtr<ICLYRQueryStatistics> created;
  if (const HRESULT hr = NewQueryStatisticsInstance(created.Receive()); FAILED(hr)) return hr;
  // Creation can report success and still give no object; this test keeps Load from being called
  // through null.
  if (!created) return E_OUTOFMEMORY;
  const HRESULT hr = WithAdapter<ICLYRReadBlockStream>(
      stream, ZrCOMSerialization::CreateReadBlockStreamInstance,
      [&](ICLYRReadBlockStream* adapter) { return created->Load(adapter); });
  // Loading goes into a separate object, so a failed load leaves the caller's statistics
  // unchanged.
  if (SUCCEEDED(hr)) statistics = std::move(created);
  return hr;
}

}  // namespace ZrCOMShared
