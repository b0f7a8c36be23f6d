// Fuzzes the two readers of a cube-info record: the cube-info file record
// (native stream) and the COM load (through the read adapter).
//
// The first byte picks the reader: bit 0 the COM load (else the file
// record), bit 1 version 1 for the COM load or a header-only file read, bit 2
// the rest taken as a whole stream as it would come from a file (the
// checksum then stops almost everything at the door). Otherwise the rest is
// a program of writes that builds a well-formed stream, so that the record
// readers meet every arrangement of items and blocks:
//
//   0 id:u16  begin block        4 v:f64     DateTime
//   1         end block          5 n:u8 n*u16 wide text
//   2 v:i32   Int32              6 v:u8      Bool
//   3 v:16B   GUID
//
// Whatever a reader accepts must be written again and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CubeServer/cube/cube_info.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/query_statistics.h"
#include "platform/base/message.h"
#include "platform/com/query_statistics_factory.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/stream_factory.h"

namespace {

using ZrCOMShared::CLYRCubeInfo;
using ZrSerialization::ReadBlockStream;
using ZrSerialization::WriteBlockStream;

HRESULT MakeStatistics(ICLYRQueryStatistics** statistics) {
  static const std::shared_ptr<CubeHost::HostCallSwitch> calls = [] {
    auto created = std::make_shared<CubeHost::HostCallSwitch>();
    created->SetLogging(false);
    return created;
  }();
  *statistics = CubeHost::MakeHostObject<CubeHost::QueryStatistics>(calls).Detach();
  return S_OK;
}

class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::unique_ptr<ReadBlockStream> Run() {
    auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
    size_t depth = 0;
    while (at_ < size_) {
      switch (Byte() % 7) {
        case 0:
          stream->BeginBlock(static_cast<uint16_t>(Byte() | (Byte() << 8)));
          ++depth;
          break;
        case 1:
          if (depth > 0) {
            stream->EndBlock();
            --depth;
          }
          break;
        case 2:
          stream->WriteInt32(static_cast<int32_t>(Take<uint32_t>()));
          break;
        case 3:
          stream->WriteGUID(Take<GUID>());
          break;
        case 4:
          stream->WriteDateTime(ZrDataType::DateTime(Take<double>()));
          break;
        case 5: {
          std::u16string text(Byte(), u'\0');
          for (char16_t& unit : text) unit = static_cast<char16_t>(Byte() | (Byte() << 8));
          stream->WriteWideString(text);
          break;
        }
        default:
          stream->WriteBool(Byte() != 0);
          break;
      }
    }
    return ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
  }

 private:
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <class T>
  T Take() {
    uint8_t bytes[sizeof(T)] = {};
    for (uint8_t& byte : bytes) byte = Byte();
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

HRESULT LoadThroughAdapter(CLYRCubeInfo& info, ReadBlockStream& stream, LONG version) {
  ZrCOM::ComPtr<ICLYRReadBlockStream> adapter;
  if (FAILED(ZrCOMSerialization::CreateReadBlockStreamInstance(adapter.Receive()))) std::abort();
  adapter->Attach(&stream);
  const HRESULT hr = info.Load(adapter.Get(), version);
  ReadBlockStream* back = nullptr;
  adapter->Detach(&back);
  return hr;
}

HRESULT SaveThroughAdapter(CLYRCubeInfo& info, WriteBlockStream& stream, LONG version) {
  ZrCOM::ComPtr<ICLYRWriteBlockStream> adapter;
  if (FAILED(ZrCOMSerialization::CreateWriteBlockStreamInstance(adapter.Receive()))) std::abort();
  adapter->Attach(&stream);
  const HRESULT hr = info.Save(adapter.Get(), version);
  WriteBlockStream* back = nullptr;
  adapter->Detach(&back);
  return hr;
}

ZrCOM::ComPtr<CComObject<CLYRCubeInfo>> NewInfo() {
  CComObject<CLYRCubeInfo>* created = nullptr;
  if (FAILED(CLYRCubeInfo::Create(&created))) std::abort();
  return ZrCOM::ComPtr<CComObject<CLYRCubeInfo>>::Attach(created);
}

// What was accepted is written in the same form and read back into a fresh
// record; both must work, and the second read must see the same fields.
void CheckRewrite(CLYRCubeInfo& accepted, bool comForm, LONG version) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  const HRESULT written = comForm ? SaveThroughAdapter(accepted, *stream, version)
                                  : accepted.WriteCubeInfoRecord(*stream);
  if (FAILED(written)) std::abort();
  auto read = ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
  auto again = NewInfo();
  const HRESULT reread = comForm ? LoadThroughAdapter(*again.Get(), *read, version)
                                 : again->ReadCubeInfoRecord(*read, false);
  if (FAILED(reread)) std::abort();
  const ZrCOMShared::CubeInfoRecord a = accepted.GetRecord();
  const ZrCOMShared::CubeInfoRecord b = again->GetRecord();
  if (a.cubeInstanceId != b.cubeInstanceId || a.name != b.name || a.localeIds != b.localeIds || !(a.user == b.user) ||
      a.count1 != b.count1 || a.count2 != b.count2) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ZrCOMShared::QueryStatisticsFactory installed = ZrCOMShared::SetQueryStatisticsFactory(MakeStatistics);
  static_cast<void>(installed);
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool comForm = (mode & 1) != 0;
  const bool second = (mode & 2) != 0;
  const LONG version = second ? 1 : 2;
  try {
    std::unique_ptr<ReadBlockStream> stream;
    if ((mode & 4) != 0) {
      ZrDataType::Binary bytes;
      bytes.Append(data + 1, size - 1);
      stream = ZrSerialization::ConvertBinary2ReadBlockStream(std::move(bytes));
    } else {
      stream = Program(data + 1, size - 1).Run();
    }
    auto info = NewInfo();
    const HRESULT hr = comForm ? LoadThroughAdapter(*info.Get(), *stream, version)
                               : info->ReadCubeInfoRecord(*stream, second);
    if (SUCCEEDED(hr) && !(second && !comForm)) CheckRewrite(*info.Get(), comForm, version);
  } catch (const ZrBase::Message&) {
    // Refused input is the expected outcome for most of it.
  }
  return 0;
}
