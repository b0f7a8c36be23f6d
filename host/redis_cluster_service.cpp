/*
 * Carries cube changes between the nodes of a cluster through Redis streams and keeps a view of
 * which nodes belong to it and which are up. This node appends its batches to its own stream; a
 * reader thread follows the peers' streams and passes their batches to the delivery callback,
 * while a heartbeat thread renews this node's expiring key and reports changes in membership.
 * Start sets up the shared fields before it launches both threads, and Stop joins them.
 * broadcastMutex_ guards the sending connection and its sequence number, viewMutex_ what the
 * threads share with the getters.
 */
#include "host/redis_cluster_service.h"

#include <hiredis/hiredis.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "CubeServer/include/host/prompt_answers.h"
#include "host/cluster_batch.h"
#include "host/cluster_node_info.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"

namespace CubeHost {

namespace {

using I = ICLYRClusterService;

// The server cannot be reached (ERROR_NETWORK_UNREACHABLE).
constexpr HRESULT kClusterUnreachable = MakeHResult(0x800704CFu);
// Entries a stream keeps; a reader that falls further behind sees a gap.
constexpr const char* kStreamLength = "100000";
// The reader waits this long on the server for news, so it also bounds how long an idle reader
// takes to notice that Stop was called.
constexpr int kReadBlockMs = 200;
constexpr size_t kReadCount = 256;
constexpr int kRetryMs = 200;

std::string Utf8(const std::u16string& text) { return ZrBase::WideCharToUTF8(text); }

// Clocks and process id are mixed so that a restarted node gets a different number. Receivers test
// it for equality alone: a new incarnation tells them that the sequence numbers start over, and a
// larger value means nothing.
uint64_t NewIncarnation() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
  return static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(wall) << 1) ^ (static_cast<uint64_t>(::getpid()) << 40);
}

// Any failing step gives nullopt, so an object without readable answers does not stop the
// broadcast; its entry just travels without them.
std::optional<std::u16string> AnswersTextOf(IUnknown* object) {
  if (object == nullptr) return std::nullopt;
  ZrCOM::ComPtr<ICLYRPromptAnswers> answers;
  if (FAILED(ZrCOM::ComPtr<IUnknown>(object).As(&answers)) || !answers) return std::nullopt;
  ZrCOM::Bstr xml;
  if (FAILED(answers->GetAnswersXml(0, xml.Receive())) || xml.Get() == nullptr) return std::nullopt;
  return xml.ToU16String();
}

// The names of the connections in a CLIENT LIST reply.
std::set<std::string> ClientNames(const std::string& list) {
  std::set<std::string> names;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    // The leading space keeps the search off fields that end in the same letters, such as
    // lib-name=.
    const size_t at = line.find(" name=");
    if (at == std::string::npos) continue;
    const size_t start = at + 6;
    // In "id=3 name=cubeserver.n1 age=5" the name starts six characters after the match and ends
    // at the next space, which gives cubeserver.n1. If no space follows, find returns npos and the
    // name runs to the end of the line.
    names.insert(line.substr(start, line.find(' ', start) - start));
  }
  return names;
}

}  // namespace

// The function keeps the bare pointer without a reference, so the admin object has to outlive the
// service's use of it, that is until Stop has returned.
ClusterDelivery DeliveryToAdmin(ICLYRCubeAdmin* admin) {
  return [admin](LONG count, const std::u16string& sender, const ULONG* codes, ICLYRCubeInfo* const* infos,
                 IUnknown* const* prompts) {
    return admin->ReceiveClusterCubeChange(count, sender.c_str(), codes, infos, prompts);
  };
}

ClusterMembership MembershipToAdmin(ICLYRCubeAdmin* admin) {
  return [admin](const std::vector<std::u16string>& names,
                 const std::vector<ZrCOM::ComPtr<ICLYRClusterNodeInfo>>& infos) {
    // The raw arrays borrow from names and infos, which run in parallel; they hold for the length
    // of this call and no longer.
    std::vector<LPCOLESTR> rawNames;
    std::vector<ICLYRClusterNodeInfo*> rawInfos;
    for (size_t at = 0; at < names.size(); ++at) {
      rawNames.push_back(names[at].c_str());
      rawInfos.push_back(infos[at].Get());
    }
    admin->UpdateClusterMembership(static_cast<LONG>(names.size()), rawNames.data(), rawInfos.data());
  };
}

RedisClusterService::RedisClusterService(std::shared_ptr<HostCallSwitch> calls, RedisClusterSettings settings)
    : calls_(std::move(calls)), settings_(std::move(settings)), node_(Utf8(settings_.nodeName)) {}

// Both threads use this object, and destroying a std::thread that is still joinable ends the
// process, so they are joined first.
RedisClusterService::~RedisClusterService() { Stop(); }

// For node n1 the key is "cubeserver:", the project id, then ":changes:n1". projectText_ is filled
// by Start, so keys built earlier would lack the project.
std::string RedisClusterService::StreamKey(const std::u16string& node) const {
  return "cubeserver:" + projectText_ + ":changes:" + Utf8(node);
}

std::string RedisClusterService::MemberKey(const std::u16string& node) const {
  return "cubeserver:" + projectText_ + ":member:" + Utf8(node);
}

bool RedisClusterService::EnsureConnected(RedisConnection& connection, const std::string& name, std::string& error) {
  if (connection.Connected()) return true;
  return connection.Connect(settings_.address, settings_.passwordFile, name, settings_.connectTimeoutMs, error);
}

void RedisClusterService::SleepFor(int ms) {
  std::unique_lock lock(sleepMutex_);
  // The predicate lets Stop cut the wait short and guards against spurious wake-ups.
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !Running(); });
}

void RedisClusterService::Tell(const std::string& text) const {
  if (settings_.say) settings_.say(text);
}

void RedisClusterService::Report(std::string problem) {
  // Told before the lock is taken, so that a say callback may call the getters, which lock
  // viewMutex_ themselves.
  Tell(problem);
  std::lock_guard lock(viewMutex_);
  // After 1000 problems further ones are still told but no longer kept, so a lasting outage cannot
  // grow the list without end.
  if (problems_.size() < 1000) problems_.push_back(std::move(problem));
}

// From {a, b} to {b, c} this tells that a is down and c is up, and says nothing of b or of this
// node itself.
void RedisClusterService::TellLiveChanges(const std::set<std::u16string>& before,
                                          const std::set<std::u16string>& now) const {
  for (const std::u16string& node : before) {
    if (node != settings_.nodeName && now.count(node) == 0) Tell("node " + Utf8(node) + " is down");
  }
  for (const std::u16string& node : now) {
    if (node != settings_.nodeName && before.count(node) == 0) Tell("node " + Utf8(node) + " is up");
  }
}

std::vector<std::string> RedisClusterService::Problems() const {
  std::lock_guard lock(viewMutex_);
  return problems_;
}

std::set<std::u16string> RedisClusterService::LiveNodes() const {
  std::lock_guard lock(viewMutex_);
  return live_;
}

std::map<std::u16string, RedisClusterService::PeerProgress> RedisClusterService::Progress() const {
  std::lock_guard lock(viewMutex_);
  return progress_;
}

RedisClusterService::BatchMark RedisClusterService::LastBroadcast() const {
  std::lock_guard lock(broadcastMutex_);
  // Can be compared with the applied mark that a peer's Progress shows for this node: equal marks
  // mean the peer has reached the last batch sent.
  return {incarnation_, sequence_};
}

std::set<std::u16string> RedisClusterService::Joined() const {
  std::lock_guard lock(viewMutex_);
  return joined_;
}

std::set<std::u16string> RedisClusterService::Members() const {
  std::lock_guard lock(viewMutex_);
  return members_;
}

bool RedisClusterService::Start(const GUID& projectId, ClusterDelivery delivery, std::string& error,
                                PromptAnswerMaker promptMaker, ClusterMembership membership) {
  // A second Start while the service runs succeeds and ignores its arguments.
  if (Running()) return true;
  if (node_.empty()) {
    error = "the node has no name";
    return false;
  }
  // These fields are set before the threads exist and are then read by them without a lock, so
  // they must not change while the service runs.
  projectId_ = projectId;
  projectText_ = Utf8(ZrBase::Guid2String(projectId));
  incarnation_ = NewIncarnation();
  delivery_ = std::move(delivery);
  promptMaker_ = std::move(promptMaker);
  membership_ = std::move(membership);
  {
    std::lock_guard lock(broadcastMutex_);
    if (!EnsureConnected(broadcaster_, "cubeserver." + node_ + ".broadcast", error)) return false;
    // Where each peer's stream ends before this node is known: the reader
    // starts there.
    RedisReply keys = broadcaster_.Command({"KEYS", "cubeserver:" + projectText_ + ":changes:*"}, error);
    if (!keys || keys->type != REDIS_REPLY_ARRAY) {
      if (keys && keys->type == REDIS_REPLY_ERROR) error = std::string("the Redis server refused: ") + keys->str;
      broadcaster_.Close();
      return false;
    }
    const std::string prefix = "cubeserver:" + projectText_ + ":changes:";
    std::map<std::u16string, std::string> startIds;
    for (size_t at = 0; at < keys->elements; ++at) {
      const std::string key(keys->element[at]->str, keys->element[at]->len);
      std::u16string peer;
      try {
        peer = ZrBase::UTF8ToWideChar(key.substr(prefix.size()));
      } catch (const std::exception&) {
        continue;
      }
      // A node does not read back its own broadcasts.
      if (peer == settings_.nodeName) continue;
      // XREVRANGE from + to - with COUNT 1 gives the newest entry. XREAD returns entries after the
      // id it is given, so with a last id of 1700-3 reading begins behind that entry; an empty
      // stream keeps 0-0 and is read from its beginning.
      RedisReply last = broadcaster_.Command({"XREVRANGE", key, "+", "-", "COUNT", "1"}, error);
      std::string id = "0-0";
      if (last && last->type == REDIS_REPLY_ARRAY && last->elements == 1) {
        id.assign(last->element[0]->element[0]->str, last->element[0]->element[0]->len);
      }
      startIds[peer] = id;
    }
    // Taken while broadcastMutex_ is held, as Report also does during a broadcast. Code that holds
    // viewMutex_ must therefore not take broadcastMutex_, or two threads could wait for each
    // other.
    std::lock_guard view(viewMutex_);
    startIds_ = std::move(startIds);
  }
  // The heartbeat's named connection marks this node live; it is made here
  // and kept by the heartbeat thread.
  auto heartbeatConnection = std::make_unique<RedisConnection>();
  if (!EnsureConnected(*heartbeatConnection, "cubeserver." + node_, error)) return false;
  // The first beat runs on the caller's thread: a refusal makes Start fail, and the members are
  // known before the reader begins. The membership callback can thus be called before Start
  // returns.
  if (std::string refused; !Heartbeat(*heartbeatConnection, refused)) {
    error = "the Redis server refused this node's membership" + (refused.empty() ? "" : " (" + refused + ")");
    return false;
  }
  // Set before the threads are made, since their loops end as soon as Running() is false.
  running_.store(true, std::memory_order_release);
  // The connection moves into the thread's lambda and is used by that thread alone from here on; a
  // hiredis connection must not be shared between threads without locking.
  heartbeat_ = std::thread([this, connection = std::move(heartbeatConnection)] { RunHeartbeat(*connection); });
  reader_ = std::thread([this] { RunReader(); });
  return true;
}

// The exchange lets one caller do the work; later calls return at once. It must not be called from
// a callback that runs on the reader or heartbeat thread, because a thread cannot join itself.
void RedisClusterService::Stop() {
  if (!running_.exchange(false)) return;
  {
    // The empty lock closes a gap: a thread that has just found Running() true but does not wait
    // yet still holds this mutex. Without it the notification could fall in between, and the
    // thread would sleep its full time.
    std::lock_guard lock(sleepMutex_);
  }
  wake_.notify_all();
  if (reader_.joinable()) reader_.join();
  if (heartbeat_.joinable()) heartbeat_.join();
  std::lock_guard lock(broadcastMutex_);
  std::string ignored;
  // Done after the heartbeat thread has ended, which could otherwise set the key again. With the
  // key gone, the peers see this node leave at their next beat instead of when the key expires.
  if (broadcaster_.Connected()) broadcaster_.Command({"DEL", MemberKey(settings_.nodeName)}, ignored);
  broadcaster_.Close();
}

bool RedisClusterService::Heartbeat(RedisConnection& connection, std::string& error) {
  // incarnation, exponent and announced path, separated by spaces (the path last).
  const std::string announcement = std::to_string(incarnation_) + " " + std::to_string(settings_.bucketExponent) +
                                   " " + Utf8(settings_.announcedPath);
  // The key expires by itself unless the next beat renews it, so memberTtlMs has to be longer than
  // heartbeatMs, with room for a late beat.
  RedisReply set = connection.Command(
      {"SET", MemberKey(settings_.nodeName), announcement, "PX", std::to_string(settings_.memberTtlMs)}, error);
  if (set && set->type == REDIS_REPLY_ERROR) error = std::string("the server refused: ") + set->str;
  if (!set || set->type == REDIS_REPLY_ERROR) return false;
  RedisReply members = connection.Command({"KEYS", "cubeserver:" + projectText_ + ":member:*"}, error);
  RedisReply clients = connection.Command({"CLIENT", "LIST"}, error);
  // The view has not been touched yet, so a failed listing leaves it as it was. The error text can
  // be empty here, which both callers allow for.
  if (!members || members->type != REDIS_REPLY_ARRAY || !clients || clients->type != REDIS_REPLY_STRING) return false;
  const std::set<std::string> names = ClientNames(std::string(clients->str, clients->len));
  const std::string prefix = "cubeserver:" + projectText_ + ":member:";
  // A member whose connection is gone (killed, or cut off) is down at once;
  // it stays a member, and its cubes stay known, until its key expires.
  std::set<std::u16string> live;
  std::map<std::u16string, std::string> announced;
  for (size_t at = 0; at < members->elements; ++at) {
    const std::string key(members->element[at]->str, members->element[at]->len);
    const std::string node = key.substr(prefix.size());
    RedisReply value = connection.Command({"GET", key}, error);
    // A key can expire between KEYS and GET; the reply is then nil and the node is left out.
    if (!value || value->type != REDIS_REPLY_STRING) continue;
    std::u16string name;
    try {
      name = ZrBase::UTF8ToWideChar(node);
    } catch (const std::exception&) {
      continue;
    }
    // The whole name has to match. A node's other connections, cubeserver.n1.reader and
    // cubeserver.n1.broadcast, do not count as a sign of life for n1.
    if (names.count("cubeserver." + node) != 0) live.insert(name);
    announced[name] = std::string(value->str, value->len);
  }
  std::set<std::u16string> before;
  {
    std::lock_guard lock(viewMutex_);
    before = std::move(live_);
    live_ = live;
    members_.clear();
    for (const auto& [name, announcement] : announced) members_.insert(name);
  }
  // Runs after the lock is released, as does TellMembership, which takes viewMutex_ itself; the
  // callbacks may use the getters.
  TellLiveChanges(before, live);
  // The maps are compared by name and announcement, so a new incarnation, exponent or path counts
  // as a change as well, and an unchanged cluster causes no callback. told_ needs no lock: Start's
  // first beat uses it before the thread exists, and the heartbeat thread afterwards.
  if (membership_ && announced != told_) TellMembership(announced);
  return true;
}

void RedisClusterService::TellMembership(const std::map<std::u16string, std::string>& live) {
  const auto tell = [this](const std::map<std::u16string, std::string>& nodes) {
    std::vector<std::u16string> names;
    std::vector<ZrCOM::ComPtr<ICLYRClusterNodeInfo>> infos;
    for (const auto& [name, announcement] : nodes) {
      std::istringstream fields(announcement);
      uint64_t incarnation = 0;
      LONG exponent = -1;
      fields >> incarnation >> exponent;
      std::string path;
      // Skips the separating space and takes the rest of the line, so a path with spaces in it
      // stays whole.
      std::getline(fields >> std::ws, path);
      std::u16string widePath;
      try {
        widePath = ZrBase::UTF8ToWideChar(path);
      } catch (const std::exception&) {
        continue;  // not text: the node is left out, as one that cannot be read
      }
      names.push_back(name);
      infos.emplace_back(MakeClusterNodeInfo(calls_, widePath, exponent).Get());
    }
    membership_(names, infos);
  };
  // A node that came back with a new incarnation leaves first, so that its
  // table is read afresh.
  std::map<std::u16string, std::string> staying;
  bool restarted = false;
  // With a and b told before and a back under a new incarnation, staying holds b alone. The
  // callback first gets {b}, which takes a out, and then {a, b}, which brings it in again. New
  // nodes go into staying too, and nodes that left are in neither call.
  for (const auto& [name, announcement] : live) {
    const auto before = told_.find(name);
    if (before != told_.end() && before->second != announcement) {
      restarted = true;
    } else {
      staying.emplace(name, announcement);
    }
  }
  if (restarted) tell(staying);
  tell(live);
  told_ = live;
  // Filled after the callbacks have returned, so Joined() does not name a new node before its
  // membership has been passed on.
  std::lock_guard lock(viewMutex_);
  joined_.clear();
  for (const auto& [name, announcement] : live) joined_.insert(name);
}

// The away flag makes an outage and its end be told once each, not at every beat. The loop keeps
// beating throughout, and that is how the return of the server is noticed.
void RedisClusterService::RunHeartbeat(RedisConnection& connection) {
  bool away = false;
  while (Running()) {
    std::string error;
    if (!EnsureConnected(connection, "cubeserver." + node_, error) || !Heartbeat(connection, error)) {
      // Closed so that the next beat makes a new connection, under the name by which peers
      // recognise this node.
      connection.Close();
      std::set<std::u16string> before;
      {
        std::lock_guard lock(viewMutex_);
        before = std::move(live_);
        // With live_ empty, IsNodeDown calls every other node down during the outage. members_ is
        // kept, so the reader still knows its peers.
        live_.clear();  // nothing is known of the others while the server is away
      }
      if (!away) {
        Tell("the cluster's Redis server cannot be reached" + (error.empty() ? std::string() : " (" + error + ")") +
             ": broadcasts fail and this node serves its own cubes until the server returns");
        TellLiveChanges(before, {});
      }
      away = true;
    } else if (away) {
      away = false;
      Tell("the cluster's Redis server can be reached again: this node is back in the cluster");
    }
    SleepFor(settings_.heartbeatMs);
  }
}

// lastIds belongs to this thread and outlives its connections: after a break, reading goes on
// behind the last entry seen of each peer.
void RedisClusterService::RunReader() {
  RedisConnection connection;
  std::map<std::u16string, std::string> lastIds;
  {
    std::lock_guard lock(viewMutex_);
    lastIds = startIds_;
  }
  while (Running()) {
    std::string error;
    if (!EnsureConnected(connection, "cubeserver." + node_ + ".reader", error)) {
      SleepFor(kRetryMs);
      continue;
    }
    // A peer first seen after this node started is read from its beginning.
    for (const std::u16string& peer : Members()) {
      if (peer != settings_.nodeName && lastIds.count(peer) == 0) lastIds[peer] = "0-0";
    }
    // XREAD needs at least one stream, so without peers the reader waits for a heartbeat to find
    // some.
    if (lastIds.empty()) {
      SleepFor(settings_.heartbeatMs);
      continue;
    }
    std::vector<std::string> command{"XREAD", "COUNT", std::to_string(kReadCount), "BLOCK",
                                     std::to_string(kReadBlockMs), "STREAMS"};
    std::map<std::string, std::u16string> peerOfKey;
    for (const auto& [peer, id] : lastIds) {
      command.push_back(StreamKey(peer));
      peerOfKey[StreamKey(peer)] = peer;
    }
    // XREAD wants all keys first and then all ids in the same order, as in STREAMS k1 k2 id1 id2.
    // Both loops walk the same unchanged map, which keeps each id with its key.
    for (const auto& [peer, id] : lastIds) command.push_back(id);
    RedisReply reply = connection.Command(command, error);
    if (!reply) {
      SleepFor(kRetryMs);
      continue;
    }
    // A stream that gave less than a full read has been read to its end.
    std::map<std::u16string, size_t> entriesOf;
    // For two peers that gave 256 and 12 entries, the second is caught up and the first may have
    // more waiting. Peers missing from the reply count as 0 entries and so are caught up too. Once
    // set, the mark stays set.
    const auto markCaughtUp = [&] {
      std::lock_guard lock(viewMutex_);
      for (const auto& [peer, id] : lastIds) {
        if (entriesOf[peer] < kReadCount) progress_[peer].caughtUp = true;
      }
    };
    if (reply->type != REDIS_REPLY_ARRAY) {  // nothing new within the block
      markCaughtUp();
      continue;
    }
    for (size_t s = 0; s < reply->elements; ++s) {
      const redisReply* stream = reply->element[s];
      if (stream->type != REDIS_REPLY_ARRAY || stream->elements != 2) continue;
      const std::string key(stream->element[0]->str, stream->element[0]->len);
      const auto peer = peerOfKey.find(key);
      if (peer == peerOfKey.end()) continue;
      const redisReply* entries = stream->element[1];
      entriesOf[peer->second] = entries->elements;
      for (size_t e = 0; e < entries->elements; ++e) {
        const redisReply* entry = entries->element[e];
        if (entry->type != REDIS_REPLY_ARRAY || entry->elements != 2) continue;
        // Moved on before the batch is delivered, so an entry that is refused is not read again
        // and cannot hold up the stream.
        lastIds[peer->second].assign(entry->element[0]->str, entry->element[0]->len);
        const redisReply* fields = entry->element[1];
        // Fields come as a flat list of name, value, name, value; "b" is the field under which
        // BroadcastCubeChange stores its batch.
        for (size_t f = 0; f + 1 < fields->elements; f += 2) {
          if (std::string(fields->element[f]->str, fields->element[f]->len) == "b") {
            Deliver(peer->second, std::string(fields->element[f + 1]->str, fields->element[f + 1]->len));
          }
        }
      }
    }
    // Marked after the deliveries above, so a peer shown as caught up has had its entries handled.
    markCaughtUp();
  }
}

// Runs on the reader thread, the sole user of sequences_, which therefore has no lock. Refused
// batches leave both the sequence and the progress of the peer as they were.
void RedisClusterService::Deliver(const std::u16string& peer, const std::string& bytes) {
  ClusterBatch batch;
  std::string error;
  if (!DecodeBatch(bytes, batch, error)) {
    Report("a batch on the stream of " + Utf8(peer) + " is refused: " + error);
    return;
  }
  if (batch.projectId != projectId_) {
    Report("a batch on the stream of " + Utf8(peer) + " is refused: it belongs to another project");
    return;
  }
  // Sequence numbers are kept per stream, so a batch that names another sender would upset the
  // count of this peer.
  if (batch.sender != peer) {
    Report("a batch on the stream of " + Utf8(peer) + " is refused: it names " + Utf8(batch.sender) +
           " as its sender");
    return;
  }
  // After batch 7 of an incarnation, 7 or lower is dropped as a repeat, 8 is the expected next
  // one, and 9 is reported as a gap but still applied. Under a new incarnation neither test holds,
  // so its first batch is taken whatever its number.
  auto& [incarnation, sequence] = sequences_[peer];
  if (incarnation == batch.incarnation && batch.sequence <= sequence) {
    Report("a batch of " + Utf8(peer) + " arrived again (" + std::to_string(batch.sequence) + "); it is dropped");
    return;
  }
  if (incarnation == batch.incarnation && batch.sequence != sequence + 1) {
    Report("the batches of " + Utf8(peer) + " have a gap: " + std::to_string(sequence) + " was followed by " +
           std::to_string(batch.sequence));
  }
  incarnation = batch.incarnation;
  sequence = batch.sequence;
  // Recorded once the batch is applied (or there is nothing to apply).
  struct Applied {
    RedisClusterService& service;
    const std::u16string& peer;
    BatchMark mark;
    // Runs at whichever return comes next, after delivery_ has come back, so Progress does not
    // show a batch that is still being applied.
    ~Applied() {
      std::lock_guard lock(service.viewMutex_);
      service.progress_[peer].applied = mark;
    }
  } applied{*this, peer, {incarnation, sequence}};
  // A batch without changes still moves the sequence and the progress on.
  if (batch.opCodes.empty() || !delivery_) return;

  const size_t count = batch.opCodes.size();
  // infos and prompts hold the references that keep the objects alive; the raw arrays only lend
  // them to the delivery call. An entry without answers, or without a promptMaker_ to build them,
  // is passed as a null prompt.
  std::vector<ZrCOM::ComPtr<ICLYRCubeInfo>> infos;
  std::vector<ZrCOM::ComPtr<IUnknown>> prompts(count);
  std::vector<ICLYRCubeInfo*> rawInfos;
  std::vector<IUnknown*> rawPrompts;
  std::vector<ULONG> codes(batch.opCodes.begin(), batch.opCodes.end());
  for (size_t at = 0; at < count; ++at) {
    infos.emplace_back(MakeHostObject<CubeInfoSnapshot>(std::move(batch.cubeInfos[at])).Get());
    if (batch.promptAnswers[at] && promptMaker_) prompts[at] = promptMaker_(*batch.promptAnswers[at]);
    rawInfos.push_back(infos.back().Get());
    rawPrompts.push_back(prompts[at].Get());
  }
  delivery_(static_cast<LONG>(count), peer, codes.data(), rawInfos.data(), rawPrompts.data());
  // Counts batches, not the changes inside them.
  delivered_.fetch_add(1, std::memory_order_relaxed);
}

// A count of 0 is valid and sends an empty batch, and promptAnswers may be null when no change has
// any. It needs a running service and the project id given to Start.
HRESULT RedisClusterService::BroadcastCubeChange(const GUID* projectId, LONG count, const ULONG* opCodes,
                                                 ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers) {
  HostCallOutcome call = calls_->Enter<I, 9>(HostArgs(projectId ? *projectId : GUID_NULL, count));
  if (call.Fails()) return call.code;
  if (projectId == nullptr || count < 0) return E_INVALIDARG;
  if (count > 0 && (opCodes == nullptr || cubeInfos == nullptr)) return E_INVALIDARG;
  if (!Running() || *projectId != projectId_) return E_INVALIDARG;
  ClusterBatch batch;
  batch.projectId = *projectId;
  batch.sender = settings_.nodeName;
  batch.incarnation = incarnation_;
  // The values are read out before the lock is taken, so slow cube objects do not hold up other
  // broadcasts.
  for (LONG at = 0; at < count; ++at) {
    batch.opCodes.push_back(opCodes[at]);
    batch.cubeInfos.push_back(ReadCubeInfoValues(cubeInfos[at]));
    batch.promptAnswers.push_back(promptAnswers != nullptr ? AnswersTextOf(promptAnswers[at]) : std::nullopt);
  }
  std::lock_guard lock(broadcastMutex_);
  // Number and append happen under one lock, so the order in the stream is the order of the
  // numbers, which the receivers' gap test relies on.
  batch.sequence = sequence_ + 1;
  const std::string bytes = EncodeBatch(batch);
  std::string error;
  if (!EnsureConnected(broadcaster_, "cubeserver." + node_ + ".broadcast", error)) {
    Report("a broadcast failed: " + error);
    return call.Answer(kClusterUnreachable);
  }
  // "~" lets Redis trim when it is cheap, so the stream may hold somewhat more than kStreamLength
  // entries; "*" has the server assign the entry's id.
  const std::vector<std::string> xadd{"XADD", StreamKey(settings_.nodeName), "MAXLEN", "~", kStreamLength, "*",
                                      "b", bytes};
  RedisReply added = broadcaster_.Command(xadd, error);
  // A connection that failed may be one to a server that went away and has
  // come back since: the batch goes once more on a new connection (a batch
  // that arrives twice is dropped by its receivers by its sequence number).
  if (!added && EnsureConnected(broadcaster_, "cubeserver." + node_ + ".broadcast", error)) {
    added = broadcaster_.Command(xadd, error);
  }
  // A refusal arrives as an error reply, not as a missing one, so it is reported without a second
  // attempt.
  if (!added || added->type == REDIS_REPLY_ERROR) {
    Report("a broadcast failed: " + (added ? std::string(added->str) : error));
    return call.Answer(kClusterUnreachable);
  }
  // Raised after the server has accepted the batch: if number 8 fails, the next broadcast is
  // numbered 8 again and the failure leaves no gap.
  sequence_ = batch.sequence;
  return call.Answer(S_OK);
}

// This node is up by definition, even while Redis is away. Any other name is looked up in the live
// set, so an unknown node is down (-1, VARIANT_TRUE), and a null name is treated as an empty one.
HRESULT RedisClusterService::IsNodeDown(BSTR nodeName, VARIANT_BOOL* down) {
  HostCallOutcome call = calls_->Enter<I, 14>(HostArgs(static_cast<const char16_t*>(nodeName)));
  if (call.Fails()) return call.code;
  if (down == nullptr) return E_POINTER;
  const std::u16string name = nodeName != nullptr ? std::u16string(static_cast<const char16_t*>(nodeName)) : u"";
  if (name == settings_.nodeName) {
    *down = 0;
  } else {
    std::lock_guard lock(viewMutex_);
    *down = live_.count(name) > 0 ? 0 : -1;
  }
  return call.Answer(S_OK);
}

HRESULT RedisClusterService::RegisterGeneralCubeInfo(REFGUID projectId, IUnknown* generalCubeInfo) {
  HostCallOutcome call = calls_->Enter<I, kUnpositionedBase + 0>(HostArgs(projectId, generalCubeInfo));
  if (call.Fails()) return call.code;
  if (generalCubeInfo == nullptr) return E_INVALIDARG;
  std::lock_guard lock(viewMutex_);
  registrations_.emplace_back(generalCubeInfo);
  return call.Answer(S_OK);
}

}  // namespace CubeHost
