// Each cube-source operation through the network server (the server reads a
// request built once by its sender, calls the cube server and writes the
// response into a new output message) beside the direct call on the cube
// server in the same run. The
// cube server answers from a scripted manager with a host cube of 10 rows, so
// the comparison shows what the request road adds. Prints calls per second
// through the server / direct (the anchor).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CubeServer/component/cube_net_server.h"
#include "CubeServer/component/cube_server.h"
#include "CubeServer/component/process_context.h"
#include "CubeServer/include/host/cube_objects.h"
#include "bench/rate_reporter.h"
#include "host/host.h"
#include "host/net_request_objects.h"
#include "host/report_instance.h"
#include "platform/messages/messages.h"
#include "platform/serialization/com_block_stream.h"
#include "tests/support/component_fake_manager.h"

namespace {

using ComponentTest::FakeManagerBehaviour;
using ComponentTest::ScopedFakeManagerFactory;
using ZrCOM::ComPtr;

constexpr const char16_t* kCube = u"{11111111-2222-4333-8444-555555555555}";

struct Scene {
  Scene() {
    host.Calls().SetLogging(false);
    CubeHost::ReportInstanceSpec spec;
    spec.stateCode = 0x2000;
    spec.executionType = 7;
    spec.dataRows = 10;
    spec.seed = 7;
    cube = host.MakeReportInstance(spec);
    FakeManagerBehaviour behaviour;
    behaviour.sourceInstance = ComPtr<ICLYRReportInstance>(cube.Get());
    factory = std::make_unique<ScopedFakeManagerFactory>(behaviour);
    CComObject<CLYRCubeServer>* server = nullptr;
    CComObject<CLYRCubeServer>::CreateInstance(&server);
    cubeServer = ComPtr<CComObject<CLYRCubeServer>>(server);
    ok = static_cast<ICLYRComponent*>(server)->Init(host.Root(), 47, nullptr) == S_OK;
    objects = CubeHost::MakeHostObject<CubeHost::NetObjectSource>(host.SharedCalls());
    host.RegisterComponent(13, objects->Unknown());
    host.RegisterComponent(47, static_cast<ILYRCubeSource*>(server));
    CComObject<CLYRCubeNetServer>* net = nullptr;
    CComObject<CLYRCubeNetServer>::CreateInstance(&net);
    netServer = ComPtr<CComObject<CLYRCubeNetServer>>(net);
    ok = ok && static_cast<ICLYRComponent*>(net)->Init(host.Root(), 49, nullptr) == S_OK;
    session = host.MakeSession({});
  }

  CubeHost::Host host;
  ComPtr<CubeHost::ReportInstance> cube;
  std::unique_ptr<ScopedFakeManagerFactory> factory;
  ComPtr<CComObject<CLYRCubeServer>> cubeServer;
  ComPtr<CubeHost::NetObjectSource> objects;
  ComPtr<CComObject<CLYRCubeNetServer>> netServer;
  ComPtr<CubeHost::UserSession> session;
  bool ok = false;
};

Scene& TheScene() {
  static Scene* scene = new Scene();
  return *scene;
}

// The sender's request: the header of `operation`, then the cube and version
// texts and `more` integers, in a context of the scene's session.
struct Request {
  ComPtr<ZrMessage::ICLYRReadMessage> read;
  ComPtr<CComObject<CLYRProcessContext>> context;
};

Request MakeRequest(Scene& scene, LONG operation, const std::vector<LONG>& more) {
  ComPtr<ZrMessage::ICLYRWriteMessage> request;
  ZrMessage::CreateWriteMessage(request.Receive());
  ComPtr<ICLYRWriteBlockStream> stream;
  request->GetWriteStream(stream.Receive());
  for (LONG value : {operation, LONG{0}, LONG{0}, LONG{0}}) stream->WriteInt(value);
  ZrCOM::Bstr cube(kCube);
  stream->WriteString(cube.Get());
  stream->WriteString(cube.Get());
  for (LONG value : more) stream->WriteInt(value);
  Request made;
  request->ToReadMessage(made.read.Receive());
  CComObject<CLYRProcessContext>* created = nullptr;
  CLYRProcessContext::Create(&created);
  made.context = ComPtr<CComObject<CLYRProcessContext>>::Attach(created);
  made.context->PutSession(scene.session->Unknown());
  return made;
}

// Serves the request again from its start into a new output message: what
// the server does for one request.
HRESULT ThroughServer(Scene& scene, Request& request) {
  ComPtr<ICLYRReadBlockStream> in;
  request.read->GetReadStream(in.Receive());
  in->Rewind();
  ComPtr<ZrMessage::ICLYRWriteMessage> output;
  ZrMessage::CreateWriteMessage(output.Receive());
  request.context->InitWithReadMessage(0, request.read.Get(), nullptr, output.Get(), GUID_NULL);
  return scene.netServer->Process(nullptr, static_cast<ICLYRProcessContext*>(request.context.Get()));
}

HRESULT Direct(Scene& scene, LONG operation) {
  ZrCOM::Bstr cube(kCube);
  ILYRCubeSource* source = scene.cubeServer.Get();
  ComPtr<IUnknown> result;
  switch (operation) {
    case 1:
      return source->SendCubeDataCommand(cube.Get(), cube.Get(), 3, scene.session->Unknown(), 0, 0, 0,
                                         result.Receive());
    case 3: {
      ComPtr<ICLYRCubeFirstObject> first;
      const HRESULT hr = source->GetCubeFirstObject(cube.Get(), cube.Get(), first.Receive());
      return FAILED(hr) ? hr : first->GetInnerObject(result.Receive());
    }
    default: {
      ComPtr<ICLYRCubeSecondObject> second;
      const HRESULT hr = source->GetCubeSecondObject(cube.Get(), cube.Get(), second.Receive());
      return FAILED(hr) ? hr : second->GetInnerObject(result.Receive());
    }
  }
}

std::vector<LONG> Arguments(LONG operation) { return operation == 1 ? std::vector<LONG>{3} : std::vector<LONG>{}; }

void DirectCall(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok) return state.SkipWithError("the components did not initialise");
  for (auto _ : state) {
    if (FAILED(Direct(scene, static_cast<LONG>(state.range(0))))) return state.SkipWithError("the call failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void NetServerRequest(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok) return state.SkipWithError("the components did not initialise");
  const LONG operation = static_cast<LONG>(state.range(0));
  Request request = MakeRequest(scene, operation, Arguments(operation));
  for (auto _ : state) {
    if (FAILED(ThroughServer(scene, request))) return state.SkipWithError("the request failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(DirectCall)->Arg(1)->Arg(3)->Arg(4);
BENCHMARK(NetServerRequest)->Arg(1)->Arg(3)->Arg(4);

class RatioReporter : public BenchSupport::RateReporter {
 public:
  void PrintRatios() const {
    std::printf("\nCalls per second through the network server / direct call on the cube server\n");
    std::printf("%-10s %14s %14s %10s\n", "operation", "direct/s", "server/s", "ratio");
    for (int operation : {1, 3, 4}) {
      const double direct = Rate("DirectCall", std::to_string(operation), 1);
      const double server = Rate("NetServerRequest", std::to_string(operation), 1);
      std::printf("%-10d %14.0f %14.0f %10.2f\n", operation, direct, server, direct > 0 ? server / direct : 0.0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return BenchSupport::RunAndCompare<RatioReporter>(argc, argv, [](const RatioReporter& reporter) { reporter.PrintRatios(); });
}
