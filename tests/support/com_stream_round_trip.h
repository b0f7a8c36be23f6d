// Saving and loading COM objects through the block-stream adapters over a
// memory stream:
//
//   SavedStream saved = SaveThroughAdapter([&](ICLYRWriteBlockStream* s) { return object->Save(s, 2); });
//   HRESULT hr = LoadThroughAdapter(*saved.stream, [&](ICLYRReadBlockStream* s) { return other->Load(s, 2); });
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/write_block_stream.h"

// `hr` is what the save callback returned; `stream` is filled in even when `hr` reports a failure,
// so check `hr` before loading from it.
struct SavedStream {
  HRESULT hr = E_FAIL;
  std::unique_ptr<ZrSerialization::ReadBlockStream> stream;
};

template <class Save>
SavedStream SaveThroughAdapter(Save&& save) {
  auto native = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  ZrCOM::ComPtr<ICLYRWriteBlockStream> adapter;
  EXPECT_EQ(ZrCOMSerialization::CreateWriteBlockStreamInstance(adapter.Receive()), S_OK);
  // The adapter is lent a raw pointer while `native` keeps ownership, so it has to be detached
  // before `native` is moved into the conversion below.
  adapter->Attach(native.get());
  SavedStream saved;
  saved.hr = save(adapter.Get());
  ZrSerialization::WriteBlockStream* back = nullptr;
  adapter->Detach(&back);
  saved.stream = ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(native));
  return saved;
}

template <class Load>
HRESULT LoadThroughAdapter(ZrSerialization::ReadBlockStream& stream, Load&& load) {
  ZrCOM::ComPtr<ICLYRReadBlockStream> adapter;
  EXPECT_EQ(ZrCOMSerialization::CreateReadBlockStreamInstance(adapter.Receive()), S_OK);
  adapter->Attach(&stream);
  // The result is held rather than returned at once, so that the borrowed stream is detached after
  // a failed load too; the stream stays the caller's.
  const HRESULT hr = load(adapter.Get());
  ZrSerialization::ReadBlockStream* back = nullptr;
  adapter->Detach(&back);
  return hr;
}
