// Each cube-source operation (0 to 5) through the network server beside the
// direct call on the cube server, in the same run. Through the server, the
// timed part is the server's work on a request its sender built once: it
// reads the request, calls the cube server and writes the response into a new
// output message. Two cube servers answer:
// - the module's own, loaded from its shared library as a host loads it,
//   with its real cube manager over a published cube of 10 rows: what the
//   host's components meet (the anchor of the verdict);
// - one linked in over the tests' scripted manager with a host cube of 10
//   rows, so that the direct call costs next to nothing and the comparison
//   shows what the request road itself adds (operations 1 to 5; the scripted
//   manager keeps no cube infos).
// Prints calls per second through the server / direct for each.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CubeServer/component/cube_net_server.h"
#include "CubeServer/component/cube_server.h"
#include "CubeServer/component/process_context.h"
#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "CubeServer/include/host/cube_objects.h"
#include "bench/rate_reporter.h"
#include "host/host.h"
#include "host/loaded_module.h"
#include "host/main_job.h"
#include "host/net_request_objects.h"
#include "host/net_server_session.h"
#include "host/report_instance.h"
#include "host/request_context.h"
#include "platform/base/guid_text.h"
#include "platform/messages/messages.h"
#include "platform/serialization/com_block_stream.h"
#include "tests/support/component_fake_manager.h"

namespace {

using ComponentTest::FakeManagerBehaviour;
using ComponentTest::ScopedFakeManagerFactory;
using ZrCOM::ComPtr;

// The values double as the first benchmark argument, so they appear in the benchmark names (scene
// 1, operation 3 runs as "1/3"), and PrintRatios builds the same text to find the rates again.
enum SceneKind : int { kRealManager = 0, kScriptedManager = 1 };

// What both roads of a scene need.
struct Road {
  // Borrowed pointers: the scene that contains this Road holds the references and has to outlive
  // each use of them.
  ILYRCubeSource* source = nullptr;
  ICLYRProcess* server = nullptr;
  IUnknown* session = nullptr;
  CubeHost::Host* host = nullptr;
  std::u16string cube, version, definition;
  // Stays false until a scene is fully built. The benchmarks test it before touching the pointers,
  // which may still be null, and report `failure` as the reason for skipping.
  bool ok = false;
  std::string failure;
};

// The module from its shared library with a real manager and one published cube.
class RealScene {
 public:
  // Builds the chain step by step, since each step uses the one before: folder, module, host,
  // component, published cube, network server. A step that fails records its reason and returns,
  // leaving road.ok false. The old working folder is saved first because the constructor changes
  // it.
  RealScene() : previous_(std::filesystem::current_path()) {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/bench_net_server_XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
      Fail("no working folder");
      return;
    }
    folder_ = pattern;
    // Set before the module is loaded and registered, so both steps already see the path inside
    // the temporary folder. The final 1 overrides a value inherited from the environment.
    setenv("CUBESERVER_REGISTRY", (folder_ / "registry.ini").c_str(), 1);
    std::string error;
    if (!module_.Load(CUBESERVER_LIBRARY_PATH, error) || FAILED(module_.RegisterServer())) {
      Fail("the module did not load: " + error);
      return;
    }
    const std::string settings = (folder_ / "project.settings").string();
    // The host is created from the settings file, so the file must be written first; the || skips
    // Create when writing fails.
    if (!CubeHost::WriteMainJobSettings(settings, folder_ / "cubes", 0) ||
        FAILED(CubeHost::Host::Create(CubeHost::MainJobHostOptions(settings), host_, error))) {
      Fail("no host: " + error);
      return;
    }
    if (FAILED(component_.Create(module_)) || FAILED(component_.Init(*host_))) {
      Fail("the component refused its start");
      return;
    }
    const auto users = CubeHost::MainJobUsers();
    // Publishes one cube of 10 rows and fills reports_, whose first entry supplies the ids below.
    // The empty callback discards the progress text.
    if (!CubeHost::ExecuteCubeReports(*component_.Process(), *host_, {.cubes = 1, .rows = 10}, users, reports_,
                                      [](const std::string&) {})) {
      Fail("the cube report was not published");
      return;
    }
    // Switched off once setup is done and before any timed call, so host call logging weighs on
    // neither road.
    host_->Calls().SetLogging(false);
    // The result is not tested here; a null source_ is caught by the next condition, ahead of
    // Start.
    component_.GetCubeSource(source_.Receive());
    server_ = std::make_unique<CubeHost::NetServerSession>(*host_);
    if (!source_ || FAILED(server_->Start(module_, source_.Get()))) {
      Fail("the network server did not start");
      return;
    }
    session_ = host_->MakeSession(users[0]);
    road.source = source_.Get();
    road.server = server_->Process();
    road.session = session_->Unknown();
    road.host = host_.get();
    road.cube = ZrBase::Guid2String(reports_[0].cubeId);
    // The null GUID, as text, is the version passed with the cube on both roads.
    road.version = ZrBase::Guid2String(GUID_NULL);
    road.definition = ZrBase::Guid2String(reports_[0].reportId);
    road.ok = true;
  }
  // Releases the users of the module before the module itself: the network server, the source and
  // the session go first, then the component and the host. Unload comes after them because
  // releasing an object whose code lives in an unloaded library would jump into unmapped memory.
  ~RealScene() {
    server_.reset();
    source_.Reset();
    session_.Reset();
    component_.Uninit();
    host_.reset();
    module_.Unload();
    std::error_code ignored;
    // Leaves the temporary folder before deleting it. The error_code overloads report failures
    // without throwing, which a destructor must not do.
    std::filesystem::current_path(previous_, ignored);
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  Road road;

 private:
  void Fail(std::string why) { road.failure = std::move(why); }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
  // Declared ahead of the host, component, source and server: members are destroyed in reverse
  // order, so the module outlasts them.
  CubeHost::LoadedModule module_;
  std::unique_ptr<CubeHost::Host> host_;
  CubeHost::ComponentSession component_;
  std::vector<CubeHost::CubeReport> reports_;
  ComPtr<ILYRCubeSource> source_;
  std::unique_ptr<CubeHost::NetServerSession> server_;
  ComPtr<CubeHost::UserSession> session_;
};

// The linked-in cube server over the scripted manager.
class ScriptedScene {
 public:
  // Links the same two components in directly, with no shared library, registry or settings file.
  // Both Init results are folded into `ok`, so the road is usable only if the cube server and the
  // network server both started.
  ScriptedScene() {
    host_.Calls().SetLogging(false);
    CubeHost::ReportInstanceSpec spec;
    spec.stateCode = 0x2000;
    spec.executionType = 7;
    spec.dataRows = 10;
    spec.seed = 7;
    cube_ = host_.MakeReportInstance(spec);
    FakeManagerBehaviour behaviour;
    behaviour.sourceInstance = ComPtr<ICLYRReportInstance>(cube_.Get());
    // In place before the cube server's Init, and kept as a member so that it lasts beyond the
    // constructor, for as long as the scene.
    factory_ = std::make_unique<ScopedFakeManagerFactory>(behaviour);
    CComObject<CLYRCubeServer>* server = nullptr;
    CComObject<CLYRCubeServer>::CreateInstance(&server);
    // As with ATL, CreateInstance gives an object that holds no reference yet, so this constructor
    // takes the first one. Attach would leave the count one short.
    cubeServer_ = ComPtr<CComObject<CLYRCubeServer>>(server);
    bool ok = static_cast<ICLYRComponent*>(server)->Init(host_.Root(), 47, nullptr) == S_OK;
    objects_ = CubeHost::MakeHostObject<CubeHost::NetObjectSource>(host_.SharedCalls());
    // Both components are registered before the network server's Init below, so they are already
    // there if it asks the host for them. The cube server is registered under the same number, 47,
    // that its own Init received.
    host_.RegisterComponent(13, objects_->Unknown());
    host_.RegisterComponent(47, static_cast<ILYRCubeSource*>(server));
    CComObject<CLYRCubeNetServer>* net = nullptr;
    CComObject<CLYRCubeNetServer>::CreateInstance(&net);
    netServer_ = ComPtr<CComObject<CLYRCubeNetServer>>(net);
    ok = ok && static_cast<ICLYRComponent*>(net)->Init(host_.Root(), 49, nullptr) == S_OK;
    session_ = host_.MakeSession({});
    road.source = server;
    road.server = net;
    road.session = session_->Unknown();
    road.host = &host_;
    road.cube = road.version = road.definition = u"{11111111-2222-4333-8444-555555555555}";
    road.ok = ok;
    if (!ok) road.failure = "the components did not initialise";
  }

  Road road;

 private:
  // First member, hence destroyed last, after the objects that were made from it or initialised
  // with it.
  CubeHost::Host host_;
  ComPtr<CubeHost::ReportInstance> cube_;
  std::unique_ptr<ScopedFakeManagerFactory> factory_;
  ComPtr<CComObject<CLYRCubeServer>> cubeServer_;
  ComPtr<CubeHost::NetObjectSource> objects_;
  ComPtr<CComObject<CLYRCubeNetServer>> netServer_;
  ComPtr<CubeHost::UserSession> session_;
};

// A scene is built only when a benchmark first asks for it, ahead of the timing loop, so a run
// filtered to the scripted scene never loads the module. A scene that failed is kept too: it is
// not retried, and each benchmark on it is skipped with the same reason.
Road& RoadOf(int scene) {
  // Built on first use and kept to the end of the process, like a host's.
  if (scene == kRealManager) {
    static RealScene* real = new RealScene();
    return real->road;
  }
  static ScriptedScene* scripted = new ScriptedScene();
  return scripted->road;
}

// The request's object, as the host's objects save themselves.
ComPtr<CubeHost::NetRequestObject> RequestObject(const Road& road) {
  return CubeHost::MakeHostObject<CubeHost::NetRequestObject>(road.host->SharedCalls());
}

HRESULT WriteText(ICLYRWriteBlockStream& out, const std::u16string& text) {
  ZrCOM::Bstr value(text);
  return out.WriteString(value.Get());
}

// The sender's request of `operation`, with the arguments the direct call gets.
ComPtr<ZrMessage::ICLYRReadMessage> MakeRequest(const Road& road, LONG operation) {
  // The order of the writes is the request's layout: the operation and three zeros, then the key
  // (the definition for operation 0, cube and version for the others), then the operation's own
  // arguments. Operations 3 and 4 have none. A value changed here must also change in Direct, or
  // the two roads no longer do the same work.
  ComPtr<ZrMessage::ICLYRWriteMessage> request;
  ZrMessage::CreateWriteMessage(request.Receive());
  ComPtr<ICLYRWriteBlockStream> out;
  request->GetWriteStream(out.Receive());
  for (LONG value : {operation, LONG{0}, LONG{0}, LONG{0}}) out->WriteInt(value);
  if (operation == 0) {
    WriteText(*out.Get(), road.definition);
  } else {
    WriteText(*out.Get(), road.cube);
    WriteText(*out.Get(), road.version);
  }
  const auto ints = [&](std::initializer_list<LONG> values) {
    for (LONG value : values) out->WriteInt(value);
  };
  if (operation == 1) ints({3});
  if (operation == 2) {
    WriteText(*out.Get(), road.definition);
    // The 4 and 5 are the ones Direct passes to Evaluate.
    ints({3, 0, 4, 5});
  }
  if (operation == 5) {
    // The object is saved into the stream between the version and the numbers. Of those, 1, 6 and
    // 8 are the values Direct passes to RunCubeDataRequest.
    RequestObject(road)->SaveObject(out.Get(), 0, 0, road.session);
    ints({1, 0, 6, 8});
  }
  ComPtr<ZrMessage::ICLYRReadMessage> read;
  request->ToReadMessage(read.Receive());
  return read;
}

// Makes the call without any message. The two strings are built and the result is released inside
// each call, so both are part of the direct time.
HRESULT Direct(const Road& road, LONG operation, IUnknown* object) {
  ZrCOM::Bstr cube(road.cube), version(road.version);
  ILYRCubeSource* source = road.source;
  ComPtr<IUnknown> result;
  switch (operation) {
    case 0: {
      ZrCOM::Bstr definition(road.definition);
      ComPtr<ILYRCubeInfos> infos;
      return source->GetCubeInfos(definition.Get(), road.session, infos.Receive());
    }
    case 1:
      return source->SendCubeDataCommand(cube.Get(), version.Get(), 3, road.session, 0, 0, 0, result.Receive());
    case 2:
      return source->Evaluate(cube.Get(), version.Get(), object, nullptr, 4, 5, road.session, 0, 0, 0,
                              result.Receive());
    case 3: {
      ComPtr<ICLYRCubeFirstObject> first;
      const HRESULT hr = source->GetCubeFirstObject(cube.Get(), version.Get(), first.Receive());
      // Operations 3 and 4 take two calls: the first fetches a wrapper, the second its inner
      // object. A failure of either one is returned.
      return FAILED(hr) ? hr : first->GetInnerObject(result.Receive());
    }
    case 4: {
      ComPtr<ICLYRCubeSecondObject> second;
      const HRESULT hr = source->GetCubeSecondObject(cube.Get(), version.Get(), second.Receive());
      return FAILED(hr) ? hr : second->GetInnerObject(result.Receive());
    }
    // Operation 5, the only registered one without a case of its own.
    default: {
      LONG t = 0;
      return source->RunCubeDataRequest(cube.Get(), version.Get(), object, 1, nullptr, road.session, 6, 8, &t,
                                        result.Receive());
    }
  }
}

void DirectCall(benchmark::State& state) {
  const Road& road = RoadOf(static_cast<int>(state.range(0)));
  if (!road.ok) return state.SkipWithError(road.failure.c_str());
  const LONG operation = static_cast<LONG>(state.range(1));
  const auto object = RequestObject(road);
  // The direct caller acts with the same session as the request's.
  CubeHost::ServedRequest caller(road.session);
  for (auto _ : state) {
    // SkipWithError only marks the run as failed, so the return is what ends the loop.
    if (FAILED(Direct(road, operation, object->Unknown()))) return state.SkipWithError("the call failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// The request, context and session are prepared once, outside the timing. What is timed per pass
// is the rewind, a new output message, the context's reinitialisation and Process.
void NetServerRequest(benchmark::State& state) {
  const Road& road = RoadOf(static_cast<int>(state.range(0)));
  if (!road.ok) return state.SkipWithError(road.failure.c_str());
  const LONG operation = static_cast<LONG>(state.range(1));
  ComPtr<ZrMessage::ICLYRReadMessage> request = MakeRequest(road, operation);
  CComObject<CLYRProcessContext>* created = nullptr;
  CLYRProcessContext::Create(&created);
  const auto context = ComPtr<CComObject<CLYRProcessContext>>::Attach(created);
  context->PutSession(road.session);
  ComPtr<ICLYRReadBlockStream> in;
  request->GetReadStream(in.Receive());
  for (auto _ : state) {
    // The request again from its start, answered into a new output message.
    in->Rewind();
    ComPtr<ZrMessage::ICLYRWriteMessage> output;
    ZrMessage::CreateWriteMessage(output.Receive());
    context->InitWithReadMessage(0, request.Get(), nullptr, output.Get(), GUID_NULL);
    if (FAILED(road.server->Process(nullptr, static_cast<ICLYRProcessContext*>(context.Get())))) {
      return state.SkipWithError("the request failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Gives each benchmark 11 shapes: operations 0 to 5 on the real manager and 1 to 5 on the scripted
// one. PrintRatios walks the same ranges, so the two have to change together.
void Operations(benchmark::internal::Benchmark* bench) {
  for (int operation = 0; operation <= 5; ++operation) bench->Args({kRealManager, operation});
  for (int operation = 1; operation <= 5; ++operation) bench->Args({kScriptedManager, operation});
}
BENCHMARK(DirectCall)->Apply(Operations);
BENCHMARK(NetServerRequest)->Apply(Operations);

// The lowest server/direct ratio that still passes: at 1,000,000 direct calls per second, the
// server must reach 500,000.
constexpr double kWanted = 0.5;

class RatioReporter : public BenchSupport::RateReporter {
 public:
  // Only the real manager's rows decide the verdict; the scripted ones are printed for comparison.
  // The verdict is text alone and is not returned to the caller.
  void PrintRatios() const {
    bool met = true;
    double lowest = 0.0;
    int lowestOperation = -1;
    for (int scene : {kRealManager, kScriptedManager}) {
      std::printf("\nCalls per second through the network server / direct call on the cube server, %s\n",
                  scene == kRealManager ? "real cube manager (the anchor)" : "scripted manager (the road alone)");
      std::printf("%-10s %14s %14s %10s\n", "operation", "direct/s", "server/s", "ratio");
      for (int operation = scene == kRealManager ? 0 : 1; operation <= 5; ++operation) {
        const std::string args = std::to_string(scene) + "/" + std::to_string(operation);
        const double direct = Rate("DirectCall", args, 1);
        const double server = Rate("NetServerRequest", args, 1);
        // Without a direct rate the ratio becomes 0 instead of a division by zero, and on the real
        // manager that counts as not met.
        const double ratio = direct > 0 ? server / direct : 0.0;
        // The -1 marks that no ratio has been taken yet. Without that test the initial 0.0 would
        // remain the lowest, as no rate ratio falls below it. On a tie the earlier operation is
        // kept.
        if (scene == kRealManager && (lowestOperation < 0 || ratio < lowest)) {
          lowest = ratio;
          lowestOperation = operation;
        }
        // Compares the unrounded ratio: exactly 0.5 passes, while 0.499 fails although the table
        // shows it as 0.50.
        if (scene == kRealManager && ratio < kWanted) met = false;
        std::printf("%-10d %14.0f %14.0f %10.2f\n", operation, direct, server, ratio);
      }
    }
    std::printf("\nverdict: %s (every operation on the real manager at %.1fx of the direct call or better; "
                "lowest %.2fx, operation %d)\n",
                met ? "met" : "NOT met", kWanted, lowest, lowestOperation);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return BenchSupport::RunAndCompare<RatioReporter>(argc, argv,
                                                    [](const RatioReporter& reporter) { reporter.PrintRatios(); });
}
