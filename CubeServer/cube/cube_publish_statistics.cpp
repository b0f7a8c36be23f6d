/*
 * Copies query statistics by letting the source save itself into a memory block stream, converting
 * that stream into a readable one and letting the target load from it.
 */
#include "CubeServer/cube/cube_publish_statistics.h"

#include <memory>
#include <utility>

#include "CubeServer/cube/cube_info_statistics.h"
#include "CubeServer/include/host/query_statistics.h"
#include "platform/com/com_ptr.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/stream_factory.h"

namespace CubePublish {

HRESULT DuplicateQueryStatistics(ICLYRQueryStatistics* source, ICLYRQueryStatistics* target) {
  if (source == nullptr || target == nullptr) return E_POINTER;
  std::unique_ptr<ZrSerialization::WriteBlockStream> written =
      ZrSerialization::CreateSafeWriteBlockStream(std::shared_ptr<ZrBase::MemoryContract>(), 1);
  // Any result but S_OK, S_FALSE included, ends the copy before the target is touched.
  if (const HRESULT hr = ZrCOMShared::SaveStatistics(source, *written); hr != S_OK) return hr;

  std::unique_ptr<ZrSerialization::ReadBlockStream> read =
      ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(written));
  ZrCOM::ComPtr<ICLYRReadBlockStream> reader;
  if (const HRESULT hr = ZrCOMSerialization::CreateReadBlockStreamInstance(reader.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = reader->Attach(read.get()); FAILED(hr)) return hr;
  const HRESULT hr = target->Load(reader.Get());
  // The reader only borrows the stream, which `read` still owns. It is therefore detached whatever
  // Load returned, and the pointer it gives back is not freed here.
  ZrSerialization::ReadBlockStream* lent = nullptr;
  static_cast<void>(reader->Detach(&lent));
  return hr;
}

}  // namespace CubePublish
