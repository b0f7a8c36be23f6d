// The cluster service when its Redis server is killed and started again:
// the first batch after the server returns reaches the other node (the
// broadcast connection to the old server is replaced), and a batch that
// arrives twice is applied once.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <atomic>
#include <string>

#include "host/cluster_batch.h"
#include "host/redis_cluster_service.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "tests/support/redis_test_server.h"
#include "tests/support/wait_for.h"

namespace {

using CubeHost::RedisClusterService;

constexpr GUID kProject = ZrCOM::MakeGuid("7A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

class RedisReconnectTest : public ::testing::Test {
 protected:
  ZrCOM::ComPtr<RedisClusterService> Node(const std::u16string& name) {
    CubeHost::RedisClusterSettings settings;
    settings.address = server_.Address();
    settings.nodeName = name;
    settings.passwordFile = server_.PasswordFile();
    auto node = CubeHost::MakeRedisClusterService(calls_, settings);
    std::string error;
    const auto count = [this](LONG, const std::u16string&, const ULONG*, ICLYRCubeInfo* const*, IUnknown* const*) {
      ++delivered_;
      return S_OK;
    };
    EXPECT_TRUE(node->Start(kProject, count, error)) << error;
    return node;
  }
  static HRESULT Broadcast(RedisClusterService& node) {
    CubeHost::CubeInfoValues values;
    values.id = ZrCOM::MakeGuid("00000000-0000-4000-8000-00000000C0BE");
    values.serverName = u"A";
    const auto info = CubeHost::MakeHostObject<CubeHost::CubeInfoSnapshot>(std::move(values));
    ICLYRCubeInfo* infos[] = {info.Get()};
    const ULONG code = 1;
    return node.BroadcastCubeChange(&kProject, 1, &code, infos, nullptr);
  }

  TestSupport::RedisTestServer server_;
  std::shared_ptr<CubeHost::HostCallSwitch> calls_ = std::make_shared<CubeHost::HostCallSwitch>();
  std::atomic<int> delivered_{0};
};

TEST_F(RedisReconnectTest, TheFirstBatchAfterTheServerReturnsReachesTheOtherNodeAndARepeatedOneIsDropped) {
  auto a = Node(u"A");
  auto b = Node(u"B");
  ASSERT_TRUE(TestSupport::WaitFor([&] { return b->LiveNodes().count(u"A") > 0; }));
  ASSERT_EQ(Broadcast(*a.Get()), S_OK);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return delivered_ == 1; }));

  server_.Stop(SIGKILL);
  ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(TestSupport::WaitFor([&] { return b->LiveNodes().count(u"A") > 0 && a->LiveNodes().count(u"B") > 0; }));
  // A has broadcast nothing since the server went away: its broadcast
  // connection is still the one to the old server.
  EXPECT_EQ(Broadcast(*a.Get()), S_OK);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return delivered_ == 2; }));

  // The same batch once more on A's stream, as a retried XADD whose first
  // reply was lost would leave it.
  CubeHost::RedisConnection raw;
  std::string error;
  ASSERT_TRUE(raw.Connect(server_.Address(), server_.PasswordFile(), "", 1000, error)) << error;
  const std::string stream = "cubeserver:" + ZrBase::WideCharToUTF8(ZrBase::Guid2String(kProject)) + ":changes:A";
  const CubeHost::RedisReply last = raw.Command({"XREVRANGE", stream, "+", "-", "COUNT", "1"}, error);
  ASSERT_TRUE(last && last->type == REDIS_REPLY_ARRAY && last->elements == 1);
  const redisReply* fields = last->element[0]->element[1];
  ASSERT_EQ(fields->elements, 2u);
  const std::string bytes(fields->element[1]->str, fields->element[1]->len);
  ASSERT_TRUE(raw.Command({"XADD", stream, "*", "b", bytes}, error) != nullptr);
  ASSERT_EQ(Broadcast(*a.Get()), S_OK);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return b->Progress()[u"A"].applied.sequence == 3; }));
  EXPECT_EQ(delivered_, 3);
  ASSERT_FALSE(b->Problems().empty());
  EXPECT_NE(b->Problems().back().find("arrived again"), std::string::npos) << b->Problems().back();
}

}  // namespace
