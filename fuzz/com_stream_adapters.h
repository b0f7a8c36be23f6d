// Runs an object's COM save or load over a native block stream through the
// adapters: SaveThroughAdapter(stream, [&](ICLYRWriteBlockStream* s) { return object->Save(s); }).
#pragma once

#include <cstdlib>

#include "platform/com/com_ptr.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/write_block_stream.h"

// Lends the caller's stream to a new adapter for a single call and returns the callable's HRESULT
// unchanged, so a refused load stays a status, while failing to create the adapter aborts.
template <class Load>
HRESULT LoadThroughAdapter(ZrSerialization::ReadBlockStream& stream, Load&& load) {
  ZrCOM::ComPtr<ICLYRReadBlockStream> adapter;
  if (FAILED(ZrCOMSerialization::CreateReadBlockStreamInstance(adapter.Receive()))) std::abort();
  adapter->Attach(&stream);
  const HRESULT hr = load(adapter.Get());
  // The stream still belongs to the caller, so the pointer handed back is dropped.
  ZrSerialization::ReadBlockStream* back = nullptr;
  adapter->Detach(&back);
  return hr;
}

template <class Save>
HRESULT SaveThroughAdapter(ZrSerialization::WriteBlockStream& stream, Save&& save) {
  ZrCOM::ComPtr<ICLYRWriteBlockStream> adapter;
  if (FAILED(ZrCOMSerialization::CreateWriteBlockStreamInstance(adapter.Receive()))) std::abort();
  adapter->Attach(&stream);
  // Held rather than returned at once, so that a failed save also detaches the stream before the
  // adapter is released.
  const HRESULT hr = save(adapter.Get());
  ZrSerialization::WriteBlockStream* back = nullptr;
  adapter->Detach(&back);
  return hr;
}
