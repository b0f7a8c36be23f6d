// Fuzzes the network server's request reader: the header, the strings and
// the request objects of operations 0 to 5, from requests whose items follow
// after the operation code, each item an opcode byte (taken modulo 3) and its
// operands:
//
//   0 v:i32   Int32        1 n:u8 n*u16 text        2 v:16B GUID
//
// Invariant: no crash, and no request that fails to read reaches the cube
// source. The cube source here answers every call with S_OK and no object,
// so a request that reached it fails with E_UNEXPECTED on the response road;
// any other failure is a read failure, which must come before the call.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "CubeServer/component/cube_net_server.h"
#include "CubeServer/component/process_context.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/host/net_server_objects.h"
#include "host/host.h"
#include "host/net_request_objects.h"
#include "platform/base/message.h"
#include "platform/messages/messages.h"
#include "platform/serialization/com_block_stream.h"

namespace {

using ZrCOM::ComPtr;

class CubeSource : public CubeHost::HostObject<ILYRCubeSource> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT Evaluate(BSTR, BSTR, IUnknown*, IUnknown*, LONG, LONG, IUnknown*, LONG, LONG, LONG,
                   IUnknown** result) override {
    return Answer(result);
  }
  HRESULT SendCubeDataCommand(BSTR, BSTR, SHORT, IUnknown*, LONG, LONG, LONG, IUnknown** result) override {
    return Answer(result);
  }
  HRESULT GetCubeInfos(BSTR, IUnknown*, ILYRCubeInfos** infos) override { return Answer(infos); }
  HRESULT GetCubeFirstObject(BSTR, BSTR, ICLYRCubeFirstObject** object) override { return Answer(object); }
  HRESULT GetCubeSecondObject(BSTR, BSTR, ICLYRCubeSecondObject** object) override { return Answer(object); }
  HRESULT RunCubeDataRequest(BSTR, BSTR, IUnknown*, LONG, IUnknown*, IUnknown*, LONG, LONG, LONG* t,
                             IUnknown** result) override {
    if (t == nullptr) std::abort();
    return Answer(result);
  }

  int calls = 0;

 private:
  template <class T>
  HRESULT Answer(T** out) {
    ++calls;
    *out = nullptr;
    return S_OK;
  }
};

struct Fixture {
  Fixture() {
    host.Calls().SetLogging(false);
    objects = CubeHost::MakeHostObject<CubeHost::NetObjectSource>(host.SharedCalls());
    cubes = CubeHost::MakeHostObject<CubeSource>();
    host.RegisterComponent(13, objects->Unknown());
    host.RegisterComponent(47, cubes->Unknown());
    CComObject<CLYRCubeNetServer>* created = nullptr;
    if (FAILED(CComObject<CLYRCubeNetServer>::CreateInstance(&created))) std::abort();
    server = ComPtr<CComObject<CLYRCubeNetServer>>(created);
    if (static_cast<ICLYRComponent*>(created)->Init(host.Root(), 49, nullptr) != S_OK) std::abort();
  }
  CubeHost::Host host;
  ComPtr<CubeHost::NetObjectSource> objects;
  ComPtr<CubeSource> cubes;
  ComPtr<CComObject<CLYRCubeNetServer>> server;
};

// Writes the items the bytes describe.
void RequestItems(const uint8_t* data, size_t size, ICLYRWriteBlockStream& out) {
  size_t at = 0;
  const auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    switch (byte() % 3) {
      case 0: {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t{byte()} << (8 * i);
        out.WriteInt(static_cast<LONG>(value));
        break;
      }
      case 1: {
        std::u16string text(byte(), u'\0');
        for (char16_t& unit : text) unit = static_cast<char16_t>(byte() | (byte() << 8));
        ZrCOM::Bstr bstr(text);
        out.WriteString(bstr.Get());
        break;
      }
      default: {
        GUID id{};
        auto* bytes = reinterpret_cast<uint8_t*>(&id);
        for (size_t i = 0; i < sizeof id; ++i) bytes[i] = byte();
        out.WriteGUID(&id);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture();
  if (size == 0) return 0;
  try {
    ComPtr<ZrMessage::ICLYRWriteMessage> request;
    if (FAILED(ZrMessage::CreateWriteMessage(request.Receive()))) std::abort();
    ComPtr<ICLYRWriteBlockStream> out;
    if (FAILED(request->GetWriteStream(out.Receive()))) std::abort();
    // The first byte is the operation code (0 to 6), so that every operation
    // is reached; the rest are the request's items.
    out->WriteInt(static_cast<LONG>(data[0] % 7));
    RequestItems(data + 1, size - 1, *out.Get());
    ComPtr<ZrMessage::ICLYRReadMessage> read;
    if (FAILED(request->ToReadMessage(read.Receive()))) std::abort();
    ComPtr<ZrMessage::ICLYRWriteMessage> output;
    ZrMessage::CreateWriteMessage(output.Receive());
    CComObject<CLYRProcessContext>* created = nullptr;
    if (FAILED(CLYRProcessContext::Create(&created))) std::abort();
    auto context = ComPtr<CComObject<CLYRProcessContext>>::Attach(created);
    context->InitWithReadMessage(0, read.Get(), nullptr, output.Get(), GUID_NULL);

    const int before = fixture->cubes->calls;
    const HRESULT hr = fixture->server->Process(nullptr, static_cast<ICLYRProcessContext*>(context.Get()));
    const bool reached = fixture->cubes->calls != before;
    if (FAILED(hr) && hr != E_UNEXPECTED && reached) std::abort();  // a read failure after the cube source ran
    if (reached && fixture->cubes->calls != before + 1) std::abort();
  } catch (const ZrBase::Message&) {
    // Refused input.
  }
  return 0;
}
