// The cluster service over a Redis server, so that separate cubehost
// processes form a cluster. For one project:
// - each node appends its batches to its own stream ("cubeserver:<project>:
//   changes:<node>"); a broadcast is one XADD and returns before anything is
//   delivered;
// - one reader thread per node reads its peers' streams in order (XREAD
//   BLOCK from the last id read of each) and hands each batch to the
//   delivery, per sender in order; a gap in a sender's sequence is reported;
// - a heartbeat thread refreshes this node's membership key (with a time to
//   live) and reads the members: a node is a member while its key lives, and
//   up while its named connection is also in the server's client list, so a
//   killed node is seen down within a heartbeat (IsNodeDown answers from that
//   cached view) and leaves the membership once its key expires.
// Each thread has its own connection. While the server cannot be reached,
// broadcasts fail with a clear error, the node goes on serving its own cubes,
// and the threads connect again when it returns; both changes are said.
//
//   RedisClusterSettings settings{.address = "unix:/tmp/x/redis.sock", .nodeName = u"A"};
//   auto service = MakeRedisClusterService(calls, settings);
//   std::string error;
//   if (!service->Start(projectId, delivery, error)) ...   // runs alone
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CubeServer/include/cube_admin_interfaces.h"
#include "CubeServer/include/host/cluster_service.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/redis_connection.h"

namespace CubeHost {

struct RedisClusterSettings {
  std::string address;
  std::u16string nodeName;
  std::string passwordFile;  // empty: no AUTH
  int heartbeatMs = 200;
  int memberTtlMs = 1500;
  int connectTimeoutMs = 1000;
  // What this node announces: the folder its cubes are read from and its
  // look-up table's bucket exponent.
  std::u16string announcedPath;
  LONG bucketExponent = 3;
  // Where the service says what happens to it (a failed broadcast, a refused
  // batch, the server going away and coming back, a node going down or up);
  // may be unset. Called on the service's threads.
  std::function<void(const std::string&)> say;
};

// Hands one batch of a peer to this node's manager (admin slot 24).
using ClusterDelivery = std::function<HRESULT(LONG count, const std::u16string& sender, const ULONG* opCodes,
                                              ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers)>;
// Tells this node's manager the complete list of live nodes, this node
// included, with each node's information (admin slot 23).
using ClusterMembership = std::function<void(const std::vector<std::u16string>& names,
                                             const std::vector<ZrCOM::ComPtr<ICLYRClusterNodeInfo>>& infos)>;
// The delivery and the membership through a manager's admin interface
// (slots 24 and 23). They hold no reference: the service is stopped before
// the manager goes.
ClusterDelivery DeliveryToAdmin(ICLYRCubeAdmin* admin);
ClusterMembership MembershipToAdmin(ICLYRCubeAdmin* admin);

// Makes the prompt-answer object of a batch's answers text (may be unset:
// such objects then arrive as nulls).
using PromptAnswerMaker = std::function<ZrCOM::ComPtr<IUnknown>(const std::u16string& answersXml)>;

class RedisClusterService : public HostObject<ICLYRClusterService> {
 public:
  RedisClusterService(std::shared_ptr<HostCallSwitch> calls, RedisClusterSettings settings);
  ~RedisClusterService() override;

  HRESULT BroadcastCubeChange(const GUID* projectId, LONG count, const ULONG* opCodes,
                              ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers) override;
  HRESULT IsNodeDown(BSTR nodeName, VARIANT_BOOL* down) override;
  HRESULT RegisterGeneralCubeInfo(REFGUID projectId, IUnknown* generalCubeInfo) override;

  // Connects, takes the start ids of the peers' streams, announces this node
  // and starts the reader and heartbeat threads. False with a clear text
  // (unreachable server, refused password): the node then runs alone.
  bool Start(const GUID& projectId, ClusterDelivery delivery, std::string& error,
             PromptAnswerMaker promptMaker = {}, ClusterMembership membership = {});
  // Stops the threads and withdraws this node's membership.
  void Stop();

  // The members that are up (their key lives and their connection is there).
  std::set<std::u16string> LiveNodes() const;
  // Every member whose key lives, up or down.
  std::set<std::u16string> Members() const;
  // The nodes this node's manager was last told of as the cluster, once it
  // took them in (it has read the tables of those that joined).
  std::set<std::u16string> Joined() const;
  // Batches refused (damaged, another project's, another sender's) and
  // sequence gaps seen, for the log and tests.
  std::vector<std::string> Problems() const;
  uint64_t Delivered() const { return delivered_.load(); }
  // Where the batches of one sender stand: its incarnation and the sequence
  // number of its last batch (0: none yet).
  struct BatchMark {
    uint64_t incarnation = 0;
    uint64_t sequence = 0;
    bool operator==(const BatchMark&) const = default;
  };
  // What this node applied of each peer's stream, and whether it has read
  // that stream to its end (as of its last read).
  struct PeerProgress {
    BatchMark applied;
    bool caughtUp = false;
  };
  std::map<std::u16string, PeerProgress> Progress() const;
  // This node's last batch sent.
  BatchMark LastBroadcast() const;

 private:
  std::string StreamKey(const std::u16string& node) const;
  std::string MemberKey(const std::u16string& node) const;
  bool EnsureConnected(RedisConnection& connection, const std::string& name, std::string& error);
  void RunReader();
  void RunHeartbeat(RedisConnection& connection);
  bool Heartbeat(RedisConnection& connection, std::string& error);
  void Deliver(const std::u16string& peer, const std::string& bytes);
  void Report(std::string problem);
  void Tell(const std::string& text) const;
  void TellLiveChanges(const std::set<std::u16string>& before, const std::set<std::u16string>& now) const;
  bool Running() const { return running_.load(std::memory_order_acquire); }
  void SleepFor(int ms);

  std::shared_ptr<HostCallSwitch> calls_;
  const RedisClusterSettings settings_;
  std::string node_;  // UTF-8
  std::string projectText_;
  GUID projectId_{};
  uint64_t incarnation_ = 0;
  ClusterDelivery delivery_;
  PromptAnswerMaker promptMaker_;

  mutable std::mutex broadcastMutex_;  // guards the broadcast connection and the sequence
  RedisConnection broadcaster_;
  uint64_t sequence_ = 0;

  mutable std::mutex viewMutex_;  // guards the fields below
  std::set<std::u16string> live_;
  std::set<std::u16string> members_;
  // The nodes the membership was last told of, once it returned.
  std::set<std::u16string> joined_;
  std::map<std::u16string, PeerProgress> progress_;
  std::map<std::u16string, std::string> startIds_;  // peers known before this node announced itself
  std::vector<std::string> problems_;
  std::vector<ZrCOM::ComPtr<IUnknown>> registrations_;

  // The live nodes with their announcements when the membership was last
  // told; the heartbeat's own.
  std::map<std::u16string, std::string> told_;
  ClusterMembership membership_;
  void TellMembership(const std::map<std::u16string, std::string>& live);

  // The last (incarnation, sequence) seen of each peer; the reader's own.
  std::map<std::u16string, std::pair<uint64_t, uint64_t>> sequences_;

  std::atomic<bool> running_{false};
  std::atomic<uint64_t> delivered_{0};
  std::mutex sleepMutex_;
  std::condition_variable wake_;
  std::thread reader_;
  std::thread heartbeat_;
};

inline ZrCOM::ComPtr<RedisClusterService> MakeRedisClusterService(std::shared_ptr<HostCallSwitch> calls,
                                                                   RedisClusterSettings settings) {
  return MakeHostObject<RedisClusterService>(std::move(calls), std::move(settings));
}

}  // namespace CubeHost
