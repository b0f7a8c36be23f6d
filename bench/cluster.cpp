// The cluster between node processes over a Redis server of its own (a unix
// socket in a temporary folder, no persistence, a password on), at each
// number of cubes (--sizes), each row beside its anchor measured in the same
// run. Prints one table at the end.
//
//   broadcast  node A (this process, the host's Redis cluster service alone)
//              announces N new cubes, one batch each; node B (a child
//              process with the module loaded as a host loads it, its own
//              service delivering to admin slot 24) applies them, so that B
//              ends with N foreign cubes. Batches delivered and applied per
//              second, from A's first broadcast to B's last applied batch,
//              beside raw XADD/XREAD of the same serialised bytes over
//              the host's plain hiredis connection between the same
//              processes (target: at least 0.5x);
//              then the delivery latency, p50 and p99, of one batch in flight
//              at a time, beside the raw round.
//   join       node A (a child process) publishes N cubes and shuts down,
//              which writes its index files, and stays in the cluster; node
//              B (another child) then joins: its service's start, which
//              tells B's manager the members (admin slot 23), so that B reads
//              A's look-up table from A's index files and pools A's cubes as
//              foreign cubes from their cube-info files. Beside reading the
//              same index and cube-info files whole (target: at most 3x).
//
// Options: --sizes 10000,100000  --broadcast-sizes LIST  --join-sizes LIST
//          (default: --sizes)  --latency N (batches one at a time, default
//          1000)  --folder DIR (default /dev/shm when it exists, else /tmp)
// Every step is bounded by its count and a generous time limit.
#include <hiredis/hiredis.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/node_process.h"
#include "bench/ratio_table.h"
#include "bench/whole_file_reads.h"
#include "CubeServer/cube/cube_inst_status.h"
#include "CubeServer/include/cube_admin_interfaces.h"
#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "host/cluster_batch.h"
#include "host/loaded_module.h"
#include "host/main_job.h"
#include "host/main_job_catalog.h"
#include "host/redis_cluster_service.h"
#include "host/redis_connection.h"
#include "host/server_object.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "tests/support/redis_test_server.h"

namespace {

namespace fs = std::filesystem;
using BenchSupport::Clock;
using BenchSupport::NodeProcess;
using BenchSupport::Row;
using BenchSupport::Seconds;
using Table = BenchSupport::RatioTable;

constexpr uint64_t kRowsPerCube = 4;
constexpr ULONG kCreated = 1;
// Bounds of the waits: far beyond what any step takes.
constexpr int kStepTimeoutMs = 600000;
constexpr double kDeliveryTimeoutSeconds = 300;
// What the host's reader asks for in one XREAD; the raw reader asks the same.
constexpr const char* kReadCount = "256";
constexpr const char* kReadBlockMs = "200";
constexpr const char* kStreamLength = "100000";

struct Options {
  std::vector<uint32_t> broadcastSizes{10000, 100000};
  std::vector<uint32_t> joinSizes{10000, 100000};
  uint32_t latencyRounds = 1000;
  std::string folder = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
};

bool ParseOptions(int argc, char** argv, Options& options) {
  if (argc % 2 == 0) return false;
  bool broadcastGiven = false;
  bool joinGiven = false;
  std::vector<uint32_t> sizes;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--sizes") {
      sizes = BenchSupport::ParseSizes(value);
      if (sizes.empty()) return false;
    } else if (name == "--broadcast-sizes") {
      options.broadcastSizes = BenchSupport::ParseSizes(value);
      broadcastGiven = true;
    } else if (name == "--join-sizes") {
      options.joinSizes = BenchSupport::ParseSizes(value);
      joinGiven = true;
    } else if (name == "--latency") {
      options.latencyRounds = static_cast<uint32_t>(std::stoul(value));
    } else if (name == "--folder") {
      options.folder = value;
    } else {
      return false;
    }
  }
  if (!sizes.empty() && !broadcastGiven) options.broadcastSizes = sizes;
  if (!sizes.empty() && !joinGiven) options.joinSizes = sizes;
  return options.latencyRounds > 0;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// When each batch was sent and when it was received, in memory that the
// node processes share (the steady clock is the machine's, so times of two
// processes compare). One sender and one receiver at a time.
class DeliveryTimes {
 public:
  explicit DeliveryTimes(size_t capacity) : capacity_(capacity) {
    bytes_ = sizeof(Header) + 2 * capacity * sizeof(int64_t);
    void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("no shared memory for the delivery times");
    header_ = new (memory) Header();
    times_ = reinterpret_cast<int64_t*>(static_cast<char*>(memory) + sizeof(Header));
  }
  ~DeliveryTimes() { munmap(header_, bytes_); }
  DeliveryTimes(const DeliveryTimes&) = delete;
  DeliveryTimes& operator=(const DeliveryTimes&) = delete;

  void Reset() { header_->received.store(0, std::memory_order_release); }
  void Sent(size_t at) { times_[at] = NowNs(); }
  void Received() {
    const uint64_t at = header_->received.load(std::memory_order_relaxed);
    if (at < capacity_) times_[capacity_ + at] = NowNs();
    header_->received.store(at + 1, std::memory_order_release);
  }
  uint64_t ReceivedCount() const { return header_->received.load(std::memory_order_acquire); }
  // Waits until `count` batches were received; false after the bound.
  bool AwaitReceived(uint64_t count, bool spin) const {
    const Clock::time_point start = Clock::now();
    while (ReceivedCount() < count) {
      if (Seconds(start) > kDeliveryTimeoutSeconds) return false;
      if (spin) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    return true;
  }
  // Batches per second from the first sent to the `count`th received.
  double Rate(size_t count) const {
    const double spent = static_cast<double>(times_[capacity_ + count - 1] - times_[0]) / 1e9;
    return spent > 0 ? static_cast<double>(count) / spent : 0;
  }
  // The `quantile` of the first `count` deliveries' latencies, in microseconds.
  double LatencyMicros(size_t count, double quantile) const {
    std::vector<int64_t> latencies;
    for (size_t at = 0; at < count; ++at) latencies.push_back(times_[capacity_ + at] - times_[at]);
    std::sort(latencies.begin(), latencies.end());
    const size_t at = std::min(count - 1, static_cast<size_t>(quantile * static_cast<double>(count)));
    return static_cast<double>(latencies[at]) / 1e3;
  }

  void SetPeerReady() { header_->peerReady.store(1, std::memory_order_release); }
  void ClearPeerReady() { header_->peerReady.store(0, std::memory_order_release); }
  bool PeerReady() const { return header_->peerReady.load(std::memory_order_acquire) != 0; }

 private:
  struct Header {
    std::atomic<uint64_t> received{0};
    std::atomic<uint32_t> peerReady{0};
  };
  size_t capacity_;
  size_t bytes_ = 0;
  Header* header_ = nullptr;
  int64_t* times_ = nullptr;
};

// What the node processes share: the server, the folders and the project.
struct Setup {
  std::string address;
  std::string passwordFile;
  fs::path root;  // the working folder
  fs::path unc;   // the UNC root: node N keeps its cubes in unc/N/ClusterCube
  GUID projectId{};
};

void Fail(const std::string& what) { std::fprintf(stderr, "bench_cluster: %s\n", what.c_str()); }

// Each measurement starts without the cubes of the one before: the nodes'
// folders are made afresh, node A's project folder included, which node B
// reads also when A has no cubes.
void FreshNodeFolders(const Setup& setup) {
  std::error_code ignored;
  fs::remove_all(setup.unc / "A", ignored);
  fs::remove_all(setup.unc / "B", ignored);
  const std::string project = ZrBase::WideCharToUTF8(ZrBase::Guid2String(setup.projectId));
  fs::create_directories(setup.unc / "A" / "ClusterCube" / ("Server_A_P" + project));
}

// ---- one node ------------------------------------------------------------

ZrCOM::ComPtr<CubeHost::RedisClusterService> MakeService(const Setup& setup, const std::u16string& name,
                                                         std::shared_ptr<CubeHost::HostCallSwitch> calls) {
  CubeHost::RedisClusterSettings settings;
  settings.address = setup.address;
  settings.nodeName = name;
  settings.passwordFile = setup.passwordFile;
  // As cubehost announces: the others compose \\<node>\ClusterCube\Server_<node>_P<project>.
  settings.announcedPath = u"default";
  return CubeHost::MakeRedisClusterService(std::move(calls), settings);
}

std::shared_ptr<CubeHost::HostCallSwitch> QuietCalls() {
  auto calls = std::make_shared<CubeHost::HostCallSwitch>();
  calls->SetLogging(false);
  return calls;
}

// A node of the cluster with the module loaded, in a child process named
// `name`: its host keeps the cubes in unc/<name>/ClusterCube.
class ModuleNode {
 public:
  bool Open(const Setup& setup, const std::string& name, const fs::path& folder, uint32_t cubes) {
    setenv("CUBESERVER_NODE_NAME", name.c_str(), 1);
    fs::create_directories(folder);
    std::string error;
    if (!module_.Load(CUBESERVER_LIBRARY_PATH, error) || FAILED(module_.RegisterServer())) {
      Fail("the module did not load: " + error);
      return false;
    }
    const std::string settings = (folder / "project.settings").string();
    {
      std::ofstream out(settings);
      out << "39 = " << (setup.unc / name / "ClusterCube").string() << "\n37 = " << 10 * cubes + 1000 << "\n";
    }
    if (FAILED(CubeHost::Host::Create(CubeHost::MainJobHostOptions(settings), host_, error))) {
      Fail("no host: " + error);
      return false;
    }
    host_->Calls().SetLogging(false);
    return true;
  }
  // The cluster service the manager finds at its start (none: it runs alone).
  CubeHost::RedisClusterService& AddService(const Setup& setup, const std::u16string& name) {
    service_ = MakeService(setup, name, host_->SharedCalls());
    host_->Server()->SetClusterHost(service_->Unknown());
    return *service_.Get();
  }
  bool Init() {
    if (FAILED(session_.Create(module_)) || FAILED(session_.Init(*host_))) {
      Fail("the component did not start");
      return false;
    }
    if (FAILED(session_.GetCubeAdmin(admin_.Receive())) || !admin_) {
      Fail("the component gives no admin interface");
      return false;
    }
    return true;
  }
  // The service is stopped first, so that nothing calls the manager any
  // more, and everything the module made is released before it is unloaded.
  void Close() {
    if (service_) service_->Stop();
    admin_.Reset();
    session_.Uninit();
    host_.reset();
    service_.Reset();
    module_.Unload();
  }

  // Delivery to admin slot 24, with `after` called once each batch is applied.
  CubeHost::ClusterDelivery Delivery(std::function<void()> after) const {
    return [deliver = CubeHost::DeliveryToAdmin(admin_.Get()), after = std::move(after)](
               LONG count, const std::u16string& sender, const ULONG* codes, ICLYRCubeInfo* const* infos,
               IUnknown* const* prompts) {
      const HRESULT hr = deliver(count, sender, codes, infos, prompts);
      after();
      return hr;
    };
  }
  // Membership to admin slot 23, with `after` called with the names and the
  // seconds the call took.
  CubeHost::ClusterMembership Membership(std::function<void(const std::vector<std::u16string>&, double)> after) const {
    return [tell = CubeHost::MembershipToAdmin(admin_.Get()), after = std::move(after)](
               const std::vector<std::u16string>& names, const std::vector<ZrCOM::ComPtr<ICLYRClusterNodeInfo>>& infos) {
      const Clock::time_point start = Clock::now();
      tell(names, infos);
      after(names, Seconds(start));
    };
  }

  // How many of the cubes are pooled as foreign cubes (looked up one by
  // one: the full listing validates every cube first).
  size_t ForeignCubes(const std::vector<GUID>& ids) const {
    size_t foreign = 0;
    for (const GUID& id : ids) {
      ZrCOM::ComPtr<ICLYRCubeInfo> info;
      LONG status = 0;
      if (SUCCEEDED(admin_->GetCubeInfo(id, 0, info.Receive())) && info && SUCCEEDED(info->get_Status(&status)) &&
          (static_cast<uint32_t>(status) & CubeInstStatus::kForeign) != 0) {
        ++foreign;
      }
    }
    return foreign;
  }

  CubeHost::Host& Host() { return *host_; }
  CubeHost::ComponentSession& Session() { return session_; }

 private:
  CubeHost::LoadedModule module_;
  std::unique_ptr<CubeHost::Host> host_;
  CubeHost::ComponentSession session_;
  ZrCOM::ComPtr<ICLYRCubeAdmin> admin_;
  ZrCOM::ComPtr<CubeHost::RedisClusterService> service_;
};

bool Listed(const std::vector<std::u16string>& names, const std::u16string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- raw Redis -------------------------------------------------------------

// The host's plain connection, authenticated with the cluster's user: the
// raw commands go through it.
std::unique_ptr<CubeHost::RedisConnection> ConnectRaw(const Setup& setup) {
  auto connection = std::make_unique<CubeHost::RedisConnection>();
  std::string error;
  if (!connection->Connect(setup.address, setup.passwordFile, "", 1000, error)) {
    Fail(error);
    return nullptr;
  }
  return connection;
}

bool RawCommand(CubeHost::RedisConnection& connection, const std::vector<std::string>& arguments,
                CubeHost::RedisReply* out = nullptr) {
  std::string error;
  CubeHost::RedisReply reply = connection.Command(arguments, error);
  const bool ok = reply && reply->type != REDIS_REPLY_ERROR;
  if (out != nullptr) *out = std::move(reply);
  return ok;
}

// Reads `count` entries of the stream from its start, each as it arrives.
bool RawRead(const Setup& setup, const std::string& key, uint64_t count, DeliveryTimes& times) {
  const std::unique_ptr<CubeHost::RedisConnection> connection = ConnectRaw(setup);
  if (!connection) return false;
  std::string last = "0-0";
  uint64_t read = 0;
  while (read < count) {
    CubeHost::RedisReply reply;
    if (!RawCommand(*connection, {"XREAD", "COUNT", kReadCount, "BLOCK", kReadBlockMs, "STREAMS", key, last},
                    &reply)) {
      return false;
    }
    if (reply->type == REDIS_REPLY_ARRAY) {
      for (size_t s = 0; s < reply->elements; ++s) {
        const redisReply* entries = reply->element[s]->element[1];
        for (size_t e = 0; e < entries->elements; ++e) {
          last.assign(entries->element[e]->element[0]->str, entries->element[e]->element[0]->len);
          times.Received();
          ++read;
        }
      }
    }
  }
  return true;
}

// ---- broadcast ---------------------------------------------------------------

const std::u16string kSender = u"A";
const std::u16string kReceiver = u"B";

// The cube info of the nth announced cube: a new cube of A, its files not
// written yet (as a publish announces it), so that B pools it without
// reading a file.
CubeHost::CubeInfoValues AnnouncedCube(uint32_t n) {
  CubeHost::CubeInfoValues values;
  values.id = GUID{n, 0xC0BE, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  values.definitionId = GUID{n, 0xDEF0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  values.dataVersionId = GUID{n, 0xDA7A, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
  values.ownerId = GUID{7, 0x0A0E, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}};
  values.name = u"Report " + ZrBase::UTF8ToWideChar(std::to_string(n));
  values.promptDetails = u"Region = North";
  values.serverName = kSender;
  values.ownerName = u"alice";
  values.status = static_cast<int32_t>(CubeInstStatus::kActive | CubeInstStatus::kDataReady);
  values.sizeKB = 1;
  values.persistedSizeKB = 1;
  values.creationTime = 46000.5;
  values.updateTime = 46000.5;
  values.updateTimeLocal = 46000.5;
  values.lastHitTime = 46000.5;
  values.count1 = 4;
  values.count2 = 4;
  values.locales = {1033};
  values.connections = {{GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, GUID{12, 13, 14, {15, 16, 17, 18, 19, 20, 21, 22}}}};
  return values;
}

// Node B of the broadcast: applies A's batches through slot 24 and reads the
// raw streams it is told of ("raw KEY COUNT"), until "quit".
int RunReceiver(NodeProcess& self, const Setup& setup, uint32_t size, uint32_t rounds, DeliveryTimes& times) {
  ModuleNode node;
  if (!node.Open(setup, "B", setup.root / ("broadcast-" + std::to_string(size)), size + 1000)) return 1;
  CubeHost::RedisClusterService& service = node.AddService(setup, kReceiver);
  if (!node.Init()) return 1;
  const auto membership = node.Membership([&times](const std::vector<std::u16string>& names, double) {
    if (Listed(names, kSender)) times.SetPeerReady();
  });
  std::string error;
  if (!service.Start(setup.projectId, node.Delivery([&times] { times.Received(); }), error, {}, membership)) {
    Fail("node B cannot join: " + error);
    return 1;
  }
  self.Send("ready");
  std::string line;
  while (self.Receive(line, kStepTimeoutMs)) {
    std::istringstream command(line);
    std::string verb;
    command >> verb;
    if (verb == "raw") {
      std::string key;
      uint64_t count = 0;
      command >> key >> count;
      self.Send(RawRead(setup, key, count, times) ? "done" : "failed");
    } else if (verb == "foreign") {
      std::vector<GUID> ids;
      for (uint32_t n = 1; n <= size + rounds; ++n) ids.push_back(AnnouncedCube(n).id);
      self.Send(std::to_string(node.ForeignCubes(ids)));
    } else {
      break;
    }
  }
  if (!service.Problems().empty()) Fail("node B saw: " + service.Problems().front());
  node.Close();
  return 0;
}

// One broadcast row set at `size` batches.
bool MeasureBroadcast(const Options& options, const Setup& setup, uint32_t size, Table& table) {
  const size_t rounds = options.latencyRounds;
  DeliveryTimes times(size + rounds);
  {
    // A's stream of an earlier size is gone before B takes its start ids.
    const std::unique_ptr<CubeHost::RedisConnection> cleaner = ConnectRaw(setup);
    if (!cleaner) return false;
    RawCommand(*cleaner, {"DEL", "cubeserver:" + ZrBase::WideCharToUTF8(ZrBase::Guid2String(setup.projectId)) +
                                          ":changes:A"});
  }
  FreshNodeFolders(setup);
  NodeProcess receiver;
  if (!receiver.Start([&](NodeProcess& self) { return RunReceiver(self, setup, size, options.latencyRounds, times); })) return false;

  // Node A: the service alone, announcing.
  const ZrCOM::ComPtr<CubeHost::RedisClusterService> sender = MakeService(setup, kSender, QuietCalls());
  std::string error;
  if (!sender->Start(setup.projectId, {}, error)) {
    Fail("node A cannot join: " + error);
    return false;
  }
  std::string line;
  if (!receiver.Receive(line, kStepTimeoutMs) || line != "ready") {
    Fail("node B did not start");
    return false;
  }
  const Clock::time_point ready = Clock::now();
  while (!times.PeerReady()) {
    if (Seconds(ready) > 30) {
      Fail("node B never listed node A as a member");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::vector<ZrCOM::ComPtr<CubeHost::CubeInfoSnapshot>> infos;
  infos.reserve(size + rounds);
  for (uint32_t n = 0; n < size + rounds; ++n) {
    infos.push_back(CubeHost::MakeHostObject<CubeHost::CubeInfoSnapshot>(AnnouncedCube(n + 1)));
  }
  // The nth cube's batch, its send time kept at `slot`.
  const auto broadcast = [&](size_t n, size_t slot) {
    ICLYRCubeInfo* announced[] = {infos[n].Get()};
    times.Sent(slot);
    return sender->BroadcastCubeChange(&setup.projectId, 1, &kCreated, announced, nullptr) == S_OK;
  };
  // Every batch as fast as it goes, then one at a time: the rate and the
  // latencies of one path.
  struct Path {
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
  };
  const auto run = [&](const std::function<bool(size_t, size_t)>& send, Path& path) {
    times.Reset();
    for (size_t at = 0; at < size; ++at) {
      if (!send(at, at)) return false;
    }
    if (!times.AwaitReceived(size, false)) {
      Fail("node B received " + std::to_string(times.ReceivedCount()) + " of " + std::to_string(size) + " batches");
      return false;
    }
    path.rate = times.Rate(size);
    times.Reset();
    for (size_t round = 0; round < rounds; ++round) {
      if (!send(size + round, round) || !times.AwaitReceived(round + 1, true)) return false;
    }
    path.p50 = times.LatencyMicros(rounds, 0.5);
    path.p99 = times.LatencyMicros(rounds, 0.99);
    return true;
  };

  // Raw first, while B is idle: the same bytes (one batch's encoding each,
  // sequence numbers included) by XADD of this process and XREAD of node B.
  std::vector<std::string> bytes;
  bytes.reserve(size + rounds);
  for (uint32_t n = 0; n < size + rounds; ++n) {
    CubeHost::ClusterBatch batch;
    batch.projectId = setup.projectId;
    batch.sender = kSender;
    batch.incarnation = 1;
    batch.sequence = n + 1;
    batch.opCodes = {kCreated};
    batch.cubeInfos = {AnnouncedCube(n + 1)};
    batch.promptAnswers = {std::nullopt};
    bytes.push_back(CubeHost::EncodeBatch(batch));
  }
  const std::unique_ptr<CubeHost::RedisConnection> raw = ConnectRaw(setup);
  if (!raw) return false;
  const std::string rawKey = "cubeserver:bench:raw:" + std::to_string(size);
  std::string rawStream;
  const auto add = [&](size_t n, size_t slot) {
    if (n == 0 || n == size) {
      // Each half of the run reads a stream of its own from its start.
      rawStream = rawKey + (n == 0 ? ":all" : ":rounds");
      RawCommand(*raw, {"DEL", rawStream});
      receiver.Send("raw " + rawStream + " " + std::to_string(n == 0 ? size : rounds));
    }
    times.Sent(slot);
    return RawCommand(*raw, {"XADD", rawStream, "MAXLEN", "~", kStreamLength, "*", "b", bytes[n]});
  };
  Path plain;
  if (!run(add, plain)) {
    Fail("the raw entries were not all read");
    return false;
  }
  for (int done = 0; done < 2; ++done) {
    if (!receiver.Receive(line, kStepTimeoutMs) || line != "done") {
      Fail("node B's raw reads failed");
      return false;
    }
  }
  std::printf("bench_cluster: %u entries: raw %.0f/s, p50 %.0f us, p99 %.0f us\n", size, plain.rate, plain.p50,
              plain.p99);

  Path service;
  if (!run(broadcast, service)) {
    Fail("the batches through the services were not all applied");
    return false;
  }
  std::printf("bench_cluster: %u batches: through the services %.0f/s, p50 %.0f us, p99 %.0f us\n", size,
              service.rate, service.p50, service.p99);

  receiver.Send("foreign");
  if (!receiver.Receive(line, kStepTimeoutMs) || line != std::to_string(size + rounds)) {
    Fail("node B pools " + line + " foreign cubes, not " + std::to_string(size + rounds));
  }
  receiver.Send("quit");
  sender->Stop();
  if (receiver.Wait() != 0) Fail("node B failed");

  Row& rate = table.Get("broadcast: batches delivered and applied on B", "k/s", true,
                        "raw XADD/XREAD of the same bytes");
  rate.target = 0.5;
  rate.value[size] = service.rate / 1e3;
  rate.anchor[size] = plain.rate / 1e3;
  Row& p50 = table.Get("  delivery latency p50, one batch in flight", "us", false, "the raw entry's");
  p50.value[size] = service.p50;
  p50.anchor[size] = plain.p50;
  Row& p99 = table.Get("  delivery latency p99, one batch in flight", "us", false, "the raw entry's");
  p99.value[size] = service.p99;
  p99.anchor[size] = plain.p99;
  return true;
}

// ---- join ------------------------------------------------------------------

// Node A's record of its cube reports, which node B reads: the nodes share
// the project's metadata, so B knows A's report definitions.
std::string CatalogOfA(const Setup& setup, uint32_t size) {
  return (setup.root / ("join-" + std::to_string(size)) / "A" / CubeHost::kCatalogFileName).string();
}

// Node A of the join: publishes `size` cubes and shuts down, which writes
// its index files; tells its project folder.
int RunPublisher(NodeProcess& self, const Setup& setup, uint32_t size) {
  ModuleNode node;
  if (!node.Open(setup, "A", setup.root / ("join-" + std::to_string(size)) / "A", size) || !node.Init()) return 1;
  CubeHost::JobSize job;
  job.cubes = size;
  job.rows = kRowsPerCube;
  std::vector<CubeHost::CubeReport> reports;
  const Clock::time_point start = Clock::now();
  if (!CubeHost::ExecuteCubeReports(*node.Session().Process(), node.Host(), job, CubeHost::MainJobUsers(), reports,
                                    [](const std::string&) {})) {
    Fail("not every cube report was published");
    return 1;
  }
  const fs::path projectFolder = CubeHost::ProjectFolder(node.Host());
  node.Close();
  std::string error;
  if (!CubeHost::WriteCatalog(CatalogOfA(setup, size), reports, error)) {
    Fail(error);
    return 1;
  }
  std::fprintf(stderr, "bench_cluster: %u cubes: node A published and shut down in %.3f s\n", size, Seconds(start));
  self.Send(projectFolder.string());
  return 0;
}

// Node B of the join: joins when told "go" and tells how long its service's
// start took, how long of it admin slot 23 took, and its foreign cubes.
int RunJoiner(NodeProcess& self, const Setup& setup, uint32_t size) {
  ModuleNode node;
  if (!node.Open(setup, "B", setup.root / ("join-" + std::to_string(size)) / "B", size)) return 1;
  std::vector<CubeHost::CubeReport> reports;
  std::string error;
  if (!CubeHost::ReadCatalog(CatalogOfA(setup, size), reports, error)) {
    Fail(error);
    return 1;
  }
  CubeHost::RegisterDefinitions(node.Host(), reports);
  CubeHost::RedisClusterService& service = node.AddService(setup, kReceiver);
  if (!node.Init()) return 1;
  double membershipSeconds = 0;
  bool joined = false;
  const auto membership = node.Membership([&](const std::vector<std::u16string>& names, double seconds) {
    membershipSeconds += seconds;
    joined = joined || Listed(names, kSender);
  });
  std::string line;
  if (!self.Receive(line, kStepTimeoutMs) || line != "go") return 1;
  const Clock::time_point start = Clock::now();
  if (!service.Start(setup.projectId, node.Delivery([] {}), error, {}, membership)) {
    Fail("node B cannot join: " + error);
    return 1;
  }
  const double joinSeconds = Seconds(start);
  if (!joined) Fail("node B's first membership did not list node A");
  std::vector<GUID> ids;
  for (const CubeHost::CubeReport& report : reports) ids.push_back(report.cubeId);
  char answer[128];
  std::snprintf(answer, sizeof answer, "%.6f %.6f %zu", joinSeconds, membershipSeconds, node.ForeignCubes(ids));
  self.Send(answer);
  node.Close();
  return 0;
}

bool IsLookupIndexFile(const std::string& name) {
  return name.rfind("CubeLKUP", 0) == 0 && BenchSupport::NameEndsWith(name, ".idx");
}

bool MeasureJoin(const Setup& setup, uint32_t size, Table& table) {
  FreshNodeFolders(setup);
  fs::path projectFolder;
  {
    NodeProcess publisher;
    std::string line;
    if (!publisher.Start([&](NodeProcess& self) { return RunPublisher(self, setup, size); }) ||
        !publisher.Receive(line, kStepTimeoutMs) || publisher.Wait() != 0) {
      Fail("node A did not publish its cubes");
      return false;
    }
    projectFolder = line;
  }
  NodeProcess joiner;
  if (!joiner.Start([&](NodeProcess& self) { return RunJoiner(self, setup, size); })) return false;
  // A stays in the cluster: its service announces it (its manager is gone,
  // but its folder is what B reads).
  const ZrCOM::ComPtr<CubeHost::RedisClusterService> owner = MakeService(setup, kSender, QuietCalls());
  std::string error;
  if (!owner->Start(setup.projectId, {}, error)) {
    Fail("node A cannot join: " + error);
    return false;
  }

  Clock::time_point start = Clock::now();
  const size_t indexFiles = BenchSupport::ReadFilesWhole(projectFolder, IsLookupIndexFile);
  const double indexSeconds = Seconds(start);
  start = Clock::now();
  const size_t files = BenchSupport::ReadFilesWhole(projectFolder, [](const std::string& name) {
    return IsLookupIndexFile(name) || BenchSupport::NameEndsWith(name, "_info.cube");
  });
  const double rawSeconds = Seconds(start);
  std::fprintf(stderr, "bench_cluster: %u cubes: read %zu look-up index and cube-info files (%zu index) in %.3f s\n",
               size, files, indexFiles, rawSeconds);

  joiner.Send("go");
  std::string line;
  const bool answered = joiner.Receive(line, kStepTimeoutMs);
  owner->Stop();
  const int status = joiner.Wait();
  if (!answered || status != 0) {
    Fail("node B did not join (exit status " + std::to_string(status) + ")");
    return false;
  }
  double joinSeconds = 0;
  double membershipSeconds = 0;
  long foreign = 0;
  std::istringstream(line) >> joinSeconds >> membershipSeconds >> foreign;
  std::fprintf(stderr, "bench_cluster: %u cubes: node B joined in %.3f s (slot 23 %.3f s) with %ld foreign cubes\n",
               size, joinSeconds, membershipSeconds, foreign);
  if (foreign != static_cast<long>(size)) Fail("node B pools " + std::to_string(foreign) + " of A's cubes");

  Row& join = table.Get("join: B reads A's table and pools A's cubes", "s", false,
                        "reading A's look-up index and cube-info files whole");
  join.target = 3;
  join.value[size] = joinSeconds;
  join.anchor[size] = rawSeconds;
  table.Get("  of which admin slot 23 (membership)", "s", false, "").value[size] = membershipSeconds;
  table.Get("  reading A's look-up index files alone", "s", false, "").value[size] = indexSeconds;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_cluster [--sizes 10000,100000] [--broadcast-sizes LIST] [--join-sizes LIST] "
                 "[--latency N] [--folder DIR]\n");
    return 2;
  }
  Setup setup;
  setup.root = BenchSupport::EnterWorkingFolder(options.folder, "bench_cluster");
  if (setup.root.empty()) return 1;
  setup.unc = setup.root / "unc";
  setup.projectId = CubeHost::MainJobHostOptions("").projectId;
  fs::create_directories(setup.unc);
  setenv("CUBESERVER_UNC_ROOT", setup.unc.c_str(), 1);

  Table table;
  {
    TestSupport::RedisTestServer server;
    if (!server.Accepts()) {
      Fail("redis-server did not start (is the Debian package redis-server installed?)");
      options.broadcastSizes.clear();
      options.joinSizes.clear();
    }
    setup.address = server.Address();
    setup.passwordFile = server.PasswordFile();
    for (uint32_t size : options.broadcastSizes) {
      if (!MeasureBroadcast(options, setup, size, table)) {
        Fail("the broadcast at " + std::to_string(size) + " batches failed");
        break;
      }
    }
    for (uint32_t size : options.joinSizes) {
      if (!MeasureJoin(setup, size, table)) {
        Fail("the join at " + std::to_string(size) + " cubes failed");
        break;
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(setup.root, ignored);

  std::vector<uint32_t> sizes = options.broadcastSizes;
  for (uint32_t size : options.joinSizes) {
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
  }
  std::sort(sizes.begin(), sizes.end());
  if (sizes.empty()) return 1;
  table.Print(sizes);
  return 0;
}
