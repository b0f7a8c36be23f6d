// Fuzzes the stream readers of the cube-info collection (with its items) and
// of the general cube info, through the read adapter.
//
// The first byte picks the reader: bit 0 the general cube info (else the
// collection), bit 1 version 1 for the collection (else 2). The rest is a
// program of writes (stream_program.h) that builds a well-formed stream.
//
// Whatever a reader accepts must be written again and read back the same.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CubeServer/cube/cube_info_collection.h"
#include "CubeServer/cube/general_cube_info.h"
#include "fuzz/com_stream_adapters.h"
#include "fuzz/query_statistics_stub.h"
#include "fuzz/stream_program.h"
#include "platform/base/message.h"

namespace {

using ZrCOMShared::CLYRCubeInfos;
using ZrCOMShared::CLYRGeneralCubeInfo;
using ZrSerialization::ReadBlockStream;

template <class T>
ZrCOM::ComPtr<CComObject<T>> New() {
  CComObject<T>* created = nullptr;
  if (FAILED(T::Create(&created))) std::abort();
  return ZrCOM::ComPtr<CComObject<T>>::Attach(created);
}

// The count and the items' ids and names, in order.
std::vector<std::pair<GUID, std::u16string>> Contents(ICLYRCubeInfos* infos) {
  LONG count = 0;
  if (infos->Count(&count) != S_OK) std::abort();
  std::vector<std::pair<GUID, std::u16string>> contents;
  for (LONG i = 1; i <= count; ++i) {
    ZrCOM::ComPtr<ICLYRCubeInfo> item;
    if (infos->Item(i, item.Receive()) != S_OK) std::abort();
    GUID id{};
    ZrCOM::Bstr name;
    if (item->GetID(&id) != S_OK || item->get_Name(name.Receive()) != S_OK) std::abort();
    contents.emplace_back(id, name.ToU16String());
  }
  return contents;
}

// Saves what was read and reads it again; both must work.
template <class T, class Save, class Load>
ZrCOM::ComPtr<CComObject<T>> Reread(Save&& save, Load&& load) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  if (FAILED(SaveThroughAdapter(*stream, save))) std::abort();
  auto read = ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
  auto again = New<T>();
  if (LoadThroughAdapter(*read, [&](ICLYRReadBlockStream* s) { return load(*again.Get(), s); }) != S_OK) {
    std::abort();
  }
  return again;
}

void CheckCollection(ReadBlockStream& stream, LONG version) {
  auto infos = New<CLYRCubeInfos>();
  ICLYRCubeInfos* native = infos.Get();
  if (LoadThroughAdapter(stream, [&](ICLYRReadBlockStream* s) { return native->Load(s, version); }) != S_OK) return;
  auto again = Reread<CLYRCubeInfos>([&](ICLYRWriteBlockStream* s) { return native->Save(s, version); },
                                     [&](CLYRCubeInfos& target, ICLYRReadBlockStream* s) {
                                       return static_cast<ICLYRCubeInfos&>(target).Load(s, version);
                                     });
  if (Contents(native) != Contents(again.Get())) std::abort();
}

void Values(ICLYRGeneralCubeInfo* info, std::vector<LONG>& values, ZrCOM::Bstr& folder) {
  values.assign(5, 0);
  if (info->get_MaxCubeCount(&values[0]) != S_OK || info->get_MaxCubeMemory(&values[1]) != S_OK ||
      info->get_CubeCount(&values[2]) != S_OK || info->get_CubeMemoryUsage(&values[3]) != S_OK ||
      info->get_BucketExponent(&values[4]) != S_OK || info->get_CubeDirectory(folder.Receive()) != S_OK) {
    std::abort();
  }
}

void CheckGeneralInfo(ReadBlockStream& stream) {
  auto info = New<CLYRGeneralCubeInfo>();
  ICLYRGeneralCubeInfo* native = info.Get();
  if (LoadThroughAdapter(stream, [&](ICLYRReadBlockStream* s) { return native->Load(s); }) != S_OK) return;
  auto again = Reread<CLYRGeneralCubeInfo>([&](ICLYRWriteBlockStream* s) { return native->Save(s); },
                                           [](CLYRGeneralCubeInfo& target, ICLYRReadBlockStream* s) {
                                             return static_cast<ICLYRGeneralCubeInfo&>(target).Load(s);
                                           });
  std::vector<LONG> a, b;
  ZrCOM::Bstr folderA, folderB;
  Values(native, a, folderA);
  Values(again.Get(), b, folderB);
  if (a != b || !(folderA == folderB)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ZrCOMShared::QueryStatisticsFactory installed = ZrCOMShared::SetQueryStatisticsFactory(MakeFuzzQueryStatistics);
  static_cast<void>(installed);
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  try {
    std::unique_ptr<ReadBlockStream> stream = StreamProgram(data + 1, size - 1).Run();
    if ((mode & 1) != 0) {
      CheckGeneralInfo(*stream);
    } else {
      CheckCollection(*stream, (mode & 2) != 0 ? 1 : 2);
    }
  } catch (const ZrBase::Message&) {
    // Refused input is the expected outcome for most of it.
  }
  return 0;
}
