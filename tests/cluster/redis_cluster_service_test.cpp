// The cluster service over a real Redis server: batches reach the other
// nodes in order with their cube infos, a node whose connection drops is seen
// down, a wrong password or an open password file leaves a node alone, a
// server that goes away fails broadcasts clearly and delivery resumes when it
// returns, and batches that are not what their stream says are refused.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/cluster_batch.h"
#include "host/redis_cluster_service.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "platform/com/bstr.h"
#include "tests/support/redis_test_server.h"
#include "tests/support/wait_for.h"

namespace {

using CubeHost::ClusterBatch;
using CubeHost::CubeInfoValues;
using CubeHost::RedisClusterService;

constexpr GUID kProject = ZrCOM::MakeGuid("7A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
// Nodes here start for kProject only; this id serves for a batch that contradicts the stream it is
// put in.
constexpr GUID kOtherProject = ZrCOM::MakeGuid("8B2C3D4E-5F60-4172-93A4-B5C6D7E8F90A");

// Only the first group of the id changes, so ids differ for different n and can be recognised in a
// failure message: CubeId(100) starts with 00000064.
GUID CubeId(uint32_t n) {
  GUID id = ZrCOM::MakeGuid("00000000-0000-4000-8000-00000000C0BE");
  id.Data1 = n;
  return id;
}

// What a node was handed, batch by batch.
struct Received {
  std::u16string sender;
  // Entries at the same index of codes, ids and servers belong to the same message of the batch.
  std::vector<ULONG> codes;
  std::vector<GUID> ids;
  std::vector<std::u16string> servers;
  // Starts true and is and-ed with each message, so a single prompt that is not null turns it
  // false for the whole batch.
  bool promptsAllNull = true;
};

// Collects what a node delivers so that the test thread can poll for it. The callback keeps a
// pointer to the recorder, so the recorder must outlive a started node; the tests declare
// recorders ahead of the nodes they start, and locals are destroyed in reverse order.
class Recorder {
 public:
  CubeHost::ClusterDelivery Delivery() {
    return [this](LONG count, const std::u16string& sender, const ULONG* codes, ICLYRCubeInfo* const* infos,
                  IUnknown* const* prompts) {
      // The values are copied out during the call, so nothing refers to the delivered arrays
      // afterwards. The infos are read before the lock is taken, and the lock covers only the
      // append.
      Received batch;
      batch.sender = sender;
      for (LONG at = 0; at < count; ++at) {
        batch.codes.push_back(codes[at]);
        GUID id{};
        infos[at]->GetID(&id);
        batch.ids.push_back(id);
        ZrCOM::Bstr server;
        infos[at]->get_ServerName(server.Receive());
        batch.servers.push_back(server.ToU16String());
        batch.promptsAllNull = batch.promptsAllNull && prompts[at] == nullptr;
      }
      std::lock_guard lock(mutex_);
      batches_.push_back(std::move(batch));
      return S_OK;
    };
  }
  // Returns a copy made under the lock, so a test can walk it while further batches arrive.
  std::vector<Received> Batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return batches_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Received> batches_;
};

class RedisClusterServiceTest : public ::testing::Test {
 protected:
  ZrCOM::ComPtr<RedisClusterService> Node(const std::u16string& name, Recorder& recorder,
                                          const std::string& passwordFile = "") {
    CubeHost::RedisClusterSettings settings;
    settings.address = server_.Address();
    settings.nodeName = name;
    settings.passwordFile = passwordFile.empty() ? server_.PasswordFile() : passwordFile;
    auto node = CubeHost::MakeRedisClusterService(calls_, settings);
    std::string error;
    // A failed start is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The node is returned either way, and the server's own error text goes into
    // the failure message.
    EXPECT_TRUE(node->Start(kProject, recorder.Delivery(), error)) << error;
    return node;
  }
  // A cube info that names `server` as its node.
  static ZrCOM::ComPtr<CubeHost::CubeInfoSnapshot> Info(uint32_t n, const std::u16string& server) {
    CubeInfoValues values;
    values.id = CubeId(n);
    // This name comes back through get_ServerName at the receiver, where the recorder stores it in
    // servers.
    values.serverName = server;
    values.name = u"cube";
    values.locales = {1033, 1036};
    return CubeHost::MakeHostObject<CubeHost::CubeInfoSnapshot>(std::move(values));
  }
  static HRESULT Broadcast(RedisClusterService& node, ULONG code, uint32_t n, const std::u16string& server) {
    const ZrCOM::ComPtr<CubeHost::CubeInfoSnapshot> info = Info(n, server);
    // The array holds a plain pointer; `info` above keeps the snapshot alive until the broadcast
    // returns.
    ICLYRCubeInfo* infos[] = {info.Get()};
    return node.BroadcastCubeChange(&kProject, 1, &code, infos, nullptr);
  }
  static bool Down(RedisClusterService& node, const std::u16string& other) {
    ZrCOM::Bstr name(other);
    VARIANT_BOOL down = 0;
    // A call that fails counts as down, so a node that cannot answer at all passes the same checks
    // as one that answers yes. VARIANT_BOOL true is -1, not 1.
    return FAILED(node.IsNodeDown(name.Get(), &down)) || down == -1;
  }

  // GoogleTest builds the fixture anew for each test, so every test starts with its own server and
  // no streams. Nodes are locals of the test body and are gone before this member is destroyed.
  TestSupport::RedisTestServer server_;
  std::shared_ptr<CubeHost::HostCallSwitch> calls_ = std::make_shared<CubeHost::HostCallSwitch>();
};

TEST_F(RedisClusterServiceTest, BatchesReachTheOtherNodesInOrderWithTheirCubeInfos) {
  Recorder atA;
  Recorder atB;
  Recorder atC;
  auto a = Node(u"A", atA);
  auto b = Node(u"B", atB);
  auto c = Node(u"C", atC);
  // Nothing is sent until the three nodes see one another, so no batch goes out while a node is
  // still joining.
  ASSERT_TRUE(TestSupport::WaitFor([&] { return a->LiveNodes().size() == 3 && b->LiveNodes().size() == 3; }));
  ASSERT_TRUE(TestSupport::WaitFor([&] { return c->LiveNodes().size() == 3; }));
  constexpr uint32_t kBatches = 40;
  // The codes cycle through 1 to 4, so neighbouring batches differ: n = 1 sends 2, n = 3 sends 4
  // and n = 4 sends 1.
  for (uint32_t n = 1; n <= kBatches; ++n) ASSERT_EQ(Broadcast(*a.Get(), 1 + n % 4, n, u"A"), S_OK);
  // A batch of two messages, the second without a prompt array.
  const auto first = Info(100, u"A");
  const auto second = Info(101, u"A");
  const ULONG codes[] = {2, 3};
  ICLYRCubeInfo* infos[] = {first.Get(), second.Get()};
  ASSERT_EQ(a->BroadcastCubeChange(&kProject, 2, codes, infos, nullptr), S_OK);

  for (Recorder* recorder : {&atB, &atC}) {
    // 40 single batches and the one with two messages make 41.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return recorder->Count() == kBatches + 1; }));
    const std::vector<Received> got = recorder->Batches();
    for (uint32_t n = 1; n <= kBatches; ++n) {
      // Batches count from 1 and the vector from 0, so position is what proves the order: batch 5
      // has to be got[4] with code 2 and CubeId(5).
      const Received& batch = got[n - 1];
      EXPECT_EQ(batch.sender, u"A");
      EXPECT_EQ(batch.codes, std::vector<ULONG>{1 + n % 4});
      EXPECT_EQ(batch.ids, std::vector<GUID>{CubeId(n)});
      EXPECT_EQ(batch.servers, std::vector<std::u16string>{u"A"});
    }
    EXPECT_EQ(got.back().codes, (std::vector<ULONG>{2, 3}));
    EXPECT_EQ(got.back().ids, (std::vector<GUID>{CubeId(100), CubeId(101)}));
    EXPECT_TRUE(got.back().promptsAllNull);
  }
  EXPECT_EQ(atA.Count(), 0u);  // a node never receives its own batches
  EXPECT_TRUE(b->Problems().empty());
}

TEST_F(RedisClusterServiceTest, ANodeWhoseConnectionDropsIsSeenDown) {
  Recorder atB;
  auto b = Node(u"B", atB);
  // Node K holds its named connection and membership as a live node does;
  // closing the connection is what a kill -9 does to it.
  CubeHost::RedisConnection k;
  std::string error;
  ASSERT_TRUE(k.Connect(server_.Address(), server_.PasswordFile(), "cubeserver.K", 1000, error)) << error;
  // The key lasts 60000 ms. When K is seen down soon after Close the key is still there, so it is
  // the lost connection that decides and not an expired membership.
  ASSERT_TRUE(nullptr != k.Command({"SET", "cubeserver:" + ZrBase::WideCharToUTF8(ZrBase::Guid2String(kProject)) +
                                    ":member:K", "1", "PX", "60000"},
                        error));
  ASSERT_TRUE(TestSupport::WaitFor([&] { return !Down(*b.Get(), u"K"); }));
  EXPECT_FALSE(Down(*b.Get(), u"B"));
  // A name that never joined is reported as down, while the node sees itself as up.
  EXPECT_TRUE(Down(*b.Get(), u"NEVER"));
  k.Close();
  EXPECT_TRUE(TestSupport::WaitFor([&] { return Down(*b.Get(), u"K"); }));
}

TEST_F(RedisClusterServiceTest, AWrongOrOpenPasswordFileLeavesTheNodeAlone) {
  struct Case {
    std::string content;
    mode_t mode;
    const char* said;
  };
  // The third row holds the right password in a file that others can read, so the file mode is the
  // only thing that can stop it, and the message has to name the mode required. In the other rows
  // the mode is right and the content fails.
  for (const Case& c : {Case{"cubeserver wrong", 0600, "refused"}, Case{"wrong", 0600, "refused"},
                        Case{std::string("cubeserver ") + TestSupport::RedisTestServer::kPassword, 0644, "0600"},
                        Case{"", 0600, "no password"}}) {
    const std::string file = server_.WriteSecret("secret", c.content, c.mode);
    CubeHost::RedisClusterSettings settings;
    settings.address = server_.Address();
    settings.nodeName = u"X";
    settings.passwordFile = file;
    auto node = CubeHost::MakeRedisClusterService(calls_, settings);
    Recorder recorder;
    std::string error;
    EXPECT_FALSE(node->Start(kProject, recorder.Delivery(), error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    // The error text must not repeat the password. This counts most in the 0644 row, where the
    // file really contains it.
    EXPECT_EQ(error.find(TestSupport::RedisTestServer::kPassword), std::string::npos);
    // A node that failed to start treats other nodes as down, whether by an answer or by a failing
    // call.
    EXPECT_TRUE(Down(*node.Get(), u"A"));
  }
  // Without a password the server, whose default user is off, refuses too.
  CubeHost::RedisClusterSettings settings;
  settings.address = server_.Address();
  settings.nodeName = u"X";
  auto node = CubeHost::MakeRedisClusterService(calls_, settings);
  Recorder recorder;
  std::string error;
  EXPECT_FALSE(node->Start(kProject, recorder.Delivery(), error));
  EXPECT_FALSE(error.empty());
}

TEST_F(RedisClusterServiceTest, BroadcastsFailClearlyWhileTheServerIsAwayAndDeliveryResumes) {
  Recorder atA;
  Recorder atB;
  auto a = Node(u"A", atA);
  auto b = Node(u"B", atB);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return b->LiveNodes().count(u"A") > 0; }));
  ASSERT_EQ(Broadcast(*a.Get(), 1, 1, u"A"), S_OK);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return atB.Count() == 1; }));

  // SIGKILL cannot be handled, so the server ends without an orderly shutdown and the nodes learn
  // of it only from their broken connections.
  server_.Stop(SIGKILL);
  // The caller learns of the loss from the call itself; the batch is not reported as sent.
  EXPECT_EQ(Broadcast(*a.Get(), 1, 2, u"A"), static_cast<HRESULT>(0x800704CFu));
  // B has lost the server too, so this holds whether B answers that A is down or can no longer
  // answer.
  EXPECT_TRUE(TestSupport::WaitFor([&] { return Down(*b.Get(), u"A"); }));

  ASSERT_TRUE(server_.Start());
  // The new server has no streams: A's next batches start them afresh.
  ASSERT_TRUE(TestSupport::WaitFor([&] { return b->LiveNodes().count(u"A") > 0; }));
  // A may need several tries before its connection is back. Each try carries the same cube id, so
  // the checks below hold even if more than one copy arrives; for that reason the count is tested
  // with >= 2.
  ASSERT_TRUE(TestSupport::WaitFor([&] { return Broadcast(*a.Get(), 3, 3, u"A") == S_OK; }));
  ASSERT_TRUE(TestSupport::WaitFor([&] { return atB.Count() >= 2; }));
  EXPECT_EQ(atB.Batches().back().ids, std::vector<GUID>{CubeId(3)});
}

TEST_F(RedisClusterServiceTest, BatchesThatAreNotWhatTheirStreamSaysAreRefused) {
  Recorder atB;
  auto b = Node(u"B", atB);
  CubeHost::RedisConnection raw;
  std::string error;
  // A plain connection plays node A through its connection name and the member key. The test can
  // then write any bytes into A's stream, which a real node would not send.
  ASSERT_TRUE(raw.Connect(server_.Address(), server_.PasswordFile(), "cubeserver.A", 1000, error)) << error;
  const std::string project = ZrBase::WideCharToUTF8(ZrBase::Guid2String(kProject));
  ASSERT_TRUE(nullptr != raw.Command({"SET", "cubeserver:" + project + ":member:A", "1", "PX", "60000"}, error));
  // B has to know A as a live node before the entries are written to A's stream.
  ASSERT_TRUE(TestSupport::WaitFor([&] { return b->LiveNodes().count(u"A") > 0; }));
  const std::string stream = "cubeserver:" + project + ":changes:A";

  ClusterBatch batch;
  batch.projectId = kProject;
  batch.sender = u"A";
  batch.sequence = 1;
  // One op code, one cube info and one prompt answer: the lengths agree, so this batch is valid
  // and each variant below departs from it in one respect.
  batch.opCodes = {1};
  batch.cubeInfos.resize(1);
  batch.promptAnswers.resize(1);
  ClusterBatch otherSender = batch;
  otherSender.sender = u"C";
  ClusterBatch otherProject = batch;
  otherProject.projectId = kOtherProject;
  std::string mismatched = CubeHost::EncodeBatch(batch);
  // The offset adds up to 46, where the count of op codes lies in the encoded bytes. It fits this
  // batch with its sender of one character, and it must be adjusted when the encoding ahead of the
  // count changes.
  mismatched[4 + 16 + 4 + 2 + 16 + 4] = 2;  // two op codes announced, one given
  const std::string encoded = CubeHost::EncodeBatch(batch);
  // Six entries: bytes that are no batch, a wrong sender, a wrong project, a wrong count, three
  // bytes too few and one byte too many.
  for (const std::string& bytes : {std::string("garbage"), CubeHost::EncodeBatch(otherSender),
                                   CubeHost::EncodeBatch(otherProject), mismatched,
                                   encoded.substr(0, encoded.size() - 3), encoded + "x"}) {
    ASSERT_TRUE(nullptr != raw.Command({"XADD", stream, "*", "b", bytes}, error));
  }
  // The valid batch goes in last. Stream entries are read in the order added, so its arrival shows
  // that the six before it were passed over without stopping the reader. Two of those carried the
  // same sequence number, and being refused they did not use it up.
  ASSERT_TRUE(nullptr != raw.Command({"XADD", stream, "*", "b", encoded}, error));
  ASSERT_TRUE(TestSupport::WaitFor([&] { return atB.Count() == 1; }));
  // No wait is needed here, because the six refusals come ahead of the delivery just seen.
  EXPECT_EQ(b->Problems().size(), 6u);
  for (const std::string& problem : b->Problems()) EXPECT_NE(problem.find("refused"), std::string::npos) << problem;
}

}  // namespace

namespace {

// The membership told to a node: the live nodes, itself included, with what
// each announced; a node that comes back is told as leaving first.
TEST_F(RedisClusterServiceTest, MembershipListsTheLiveNodesWithTheirAnnouncements) {
  // Guards lists and paths, which the membership callback fills while the test thread reads them.
  // They are declared ahead of the nodes because the callback refers to them for as long as A
  // runs.
  std::mutex mutex;
  std::vector<std::vector<std::u16string>> lists;
  std::vector<std::u16string> paths;
  // Differs from the fixture's Node in announcing a path and taking a membership callback; an
  // empty callback is accepted, as for B.
  const auto node = [&](const std::u16string& name, CubeHost::ClusterMembership membership, Recorder& recorder) {
    CubeHost::RedisClusterSettings settings;
    settings.address = server_.Address();
    settings.nodeName = name;
    settings.passwordFile = server_.PasswordFile();
    settings.announcedPath = u"\\\\" + name + u"\\ClusterCube\\p";
    auto made = CubeHost::MakeRedisClusterService(calls_, settings);
    std::string error;
    EXPECT_TRUE(made->Start(kProject, recorder.Delivery(), error, {}, std::move(membership))) << error;
    return made;
  };
  Recorder atA;
  Recorder atB;
  auto a = node(
      u"A",
      [&](const std::vector<std::u16string>& names, const std::vector<ZrCOM::ComPtr<ICLYRClusterNodeInfo>>& infos) {
        std::lock_guard lock(mutex);
        lists.push_back(names);
        // paths keeps only the latest call, while lists keeps the whole history.
        paths.clear();
        for (const auto& info : infos) {
          ZrCOM::Bstr path;
          info->GetCubePath(path.Receive());
          paths.push_back(path.ToU16String());
        }
      },
      atA);
  // Before the first call this gives an empty list, which equals none of the lists waited for.
  const auto last = [&] {
    std::lock_guard lock(mutex);
    return lists.empty() ? std::vector<std::u16string>{} : lists.back();
  };
  ASSERT_TRUE(TestSupport::WaitFor([&] { return last() == std::vector<std::u16string>{u"A"}; }));
  auto b = node(u"B", {}, atB);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return last() == (std::vector<std::u16string>{u"A", u"B"}); }));
  {
    // The callback writes names and paths under one lock, so once the list shows A and B the paths
    // belong to that same call and stand in the same order.
    std::lock_guard lock(mutex);
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"\\\\A\\ClusterCube\\p", u"\\\\B\\ClusterCube\\p"}));
  }
  // The stopped object stays alive to the end of the test, so a second node named B is started
  // while the first still exists.
  b->Stop();
  ASSERT_TRUE(TestSupport::WaitFor([&] { return last() == std::vector<std::u16string>{u"A"}; }));
  // B comes back under a new incarnation.
  auto again = node(u"B", {}, atB);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return last() == (std::vector<std::u16string>{u"A", u"B"}); }));
}

}  // namespace
