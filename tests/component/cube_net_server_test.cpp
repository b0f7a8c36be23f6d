// The network server: binding its host components, reading a request's header
// and arguments, dispatching to the cube source and writing the response.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "CubeServer/admin/cube_manager_caller_session.h"
#include "CubeServer/component/process_context.h"
#include "CubeServer/cube/cube_info.h"
#include "CubeServer/cube/cube_info_collection.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/host/cube_objects.h"
#include "CubeServer/include/host/net_server_objects.h"
#include "CubeServer/include/status_codes.h"
#include "host/host.h"
#include "host/net_request_objects.h"
#include "host/report_data.h"
#include "platform/log/log_sink.h"
#include "platform/messages/messages.h"
#include "platform/serialization/com_block_stream.h"
#include "tests/support/component_fake_manager.h"
#include "tests/support/component_fixture.h"
#include "tests/support/component_server.h"
#include "tests/support/cube_info_sample.h"
#include "tests/support/cube_info_statistics_fake.h"

namespace {

using ZrCOM::ComPtr;
using namespace ComponentTest;

using CubeHost::CubeInnerObject;
using CubeHost::CubeObjectHolder;
using CubeHost::NetObjectSource;
using CubeHost::NetRequestObject;

// A cube source whose answers the tests set; it records what it was given.
class FakeCubeSource : public CubeHost::HostObject<ILYRCubeSource> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  // The second text is left unnamed and goes unrecorded. The two objects are kept only as present
  // or absent, while the numbers go into `values` in parameter order, so a test can tell whether a
  // header value and a body value changed places.
  HRESULT Evaluate(BSTR cubeId, BSTR, IUnknown* a, IUnknown* b, LONG p, LONG q, IUnknown* session, LONG u1, LONG u2,
                   LONG u3, IUnknown** result) override {
    Record(cubeId, session);
    objectA = a != nullptr;
    objectB = b != nullptr;
    values = {p, q, u1, u2, u3};
    return result_.CopyTo(result);
  }
  // The command is a SHORT here and is widened to LONG in `values`, ahead of the three header
  // values.
  HRESULT SendCubeDataCommand(BSTR cubeId, BSTR, SHORT command, IUnknown* session, LONG u1, LONG u2, LONG u3,
                              IUnknown** result) override {
    Record(cubeId, session);
    values = {command, u1, u2, u3};
    return result_.CopyTo(result);
  }
  HRESULT GetCubeInfos(BSTR cubeId, IUnknown* caller, ILYRCubeInfos** infos) override {
    Record(cubeId, caller);
    return infos_.CopyTo(infos);
  }
  // This call carries no session, so null is recorded in its place. That keeps `sessions` the same
  // length as `cubeIds`, and an index means the same call in both.
  HRESULT GetCubeFirstObject(BSTR cubeId, BSTR, ICLYRCubeFirstObject** object) override {
    Record(cubeId, nullptr);
    return first_.CopyTo(object);
  }
  HRESULT GetCubeSecondObject(BSTR cubeId, BSTR, ICLYRCubeSecondObject** object) override {
    Record(cubeId, nullptr);
    return second_.CopyTo(object);
  }
  // `t` goes both ways: the caller's value comes in and the answer goes out through the same
  // pointer.
  HRESULT RunCubeDataRequest(BSTR cubeId, BSTR, IUnknown* a, LONG p, IUnknown* b, IUnknown* session, LONG r, LONG s,
                             LONG* t, IUnknown** result) override {
    Record(cubeId, session);
    objectA = a != nullptr;
    objectB = b != nullptr;
    // `*t` has to be read before the next line replaces it. Recorded afterwards, it would show
    // `tResult` instead of what the server passed in.
    values = {p, r, s, *t};
    *t = tResult;
    return result_.CopyTo(result);
  }

  // Both lists grow with each call and are not cleared between requests of one test. `values`,
  // `objectA` and `objectB` hold the last call that set them. The session pointer takes no
  // reference: it serves for comparison, not for use.
  void Record(BSTR cubeId, IUnknown* session) {
    cubeIds.emplace_back(ZrCOM::BstrView(cubeId));
    sessions.push_back(session);
  }

  // The answers below are set by a test before it serves a request. One left empty stands for a
  // cube source that gives no object.
  ComPtr<IUnknown> result_;
  ComPtr<ILYRCubeInfos> infos_;
  ComPtr<ICLYRCubeFirstObject> first_;
  ComPtr<ICLYRCubeSecondObject> second_;
  LONG tResult = 0;
  std::vector<std::u16string> cubeIds;
  std::vector<IUnknown*> sessions;
  // The layout depends on the method called last: Evaluate leaves {p, q, u1, u2, u3},
  // SendCubeDataCommand {command, u1, u2, u3} and RunCubeDataRequest {p, r, s, incoming t}.
  std::vector<LONG> values;
  bool objectA = false, objectB = false;
};

// Writes a request: Int32 values and texts in order.
struct Item {
  char kind;  // 'i' Int32, 't' text, 'g' GUID
  // Used by kind 'i' alone, as `chars` is by kind 't'. A 'g' item uses neither, because the writer
  // puts GUID_NULL for it.
  LONG value;
  std::u16string chars;
};
// The short names let a request read as one line: {I(3), I(0), I(0), I(0), T(u"cube"),
// T(u"version")} is operation 3, three further header values and two texts.
Item I(LONG value) { return {'i', value, {}}; }
Item T(std::u16string chars) { return {'t', 0, std::move(chars)}; }
Item G() { return {'g', 0, {}}; }

// Serves a request of `items` (header first) with a new request context of
// `session`; the response stays in `output`.
HRESULT ServeRequest(NetServerObject& server, IUnknown* session, const std::vector<Item>& items,
                     ComPtr<ZrMessage::ICLYRWriteMessage>& output) {
  // The request is built with the same message classes the server reads from, so the tests state
  // items and not bytes.
  ComPtr<ZrMessage::ICLYRWriteMessage> request;
  EXPECT_EQ(ZrMessage::CreateWriteMessage(request.Receive()), S_OK);
  ComPtr<ICLYRWriteBlockStream> stream;
  EXPECT_EQ(request->GetWriteStream(stream.Receive()), S_OK);
  for (const Item& item : items) {
    if (item.kind == 't') {
      ZrCOM::Bstr text(item.chars);
      stream->WriteString(text.Get());
    } else if (item.kind == 'g') {
      stream->WriteGUID(&GUID_NULL);
    } else {
      // Any kind other than 't' and 'g' ends up here and is written as an Int32.
      stream->WriteInt(item.value);
    }
  }
  // Converted once all items are written. A request that is too short is therefore a well-formed
  // message that simply runs out of items.
  ComPtr<ZrMessage::ICLYRReadMessage> read;
  EXPECT_EQ(request->ToReadMessage(read.Receive()), S_OK);
  // Each request gets a new output message. The fixtures pass the same variable again and again,
  // and without a new message the items and the finish count of the previous request would mix
  // with this one's.
  output.Reset();
  EXPECT_EQ(ZrMessage::CreateWriteMessage(output.Receive()), S_OK);
  CComObject<CLYRProcessContext>* created = nullptr;
  EXPECT_EQ(CLYRProcessContext::Create(&created), S_OK);
  // Attach takes over the reference held in the raw pointer without adding one, so the context is
  // released when this function returns.
  auto context = ComPtr<CComObject<CLYRProcessContext>>::Attach(created);
  context->InitWithReadMessage(0, read.Get(), nullptr, output.Get(), GUID_NULL);
  // The session has to be on the context before Process runs, since that is where the server gets
  // the session it hands to the cube source.
  context->PutSession(session);
  // The result is handed back unchecked, because several tests expect a failure.
  return server.Process(nullptr, static_cast<ICLYRProcessContext*>(context.Get()));
}

// The items a response holds, from its start.
ComPtr<ICLYRReadBlockStream> ResponseOf(ZrMessage::ICLYRWriteMessage& output, ComPtr<ZrMessage::ICLYRReadMessage>& keep) {
  // `keep` belongs to the caller so that the read message lives on after this function, for as
  // long as the stream is being read.
  EXPECT_EQ(output.ToReadMessage(keep.Receive()), S_OK);
  ComPtr<ICLYRReadBlockStream> stream;
  // A failed conversion is already recorded as a test failure. The check avoids calling through a
  // null message, and the stream returned is then empty.
  if (keep) {
    EXPECT_EQ(keep->GetReadStream(stream.Receive()), S_OK);
  }
  return stream;
}

// Puts the network server between two host components the tests control: an object source that
// lists what it loaded and created, and the fake cube source. A test sets the fake's answers,
// calls Serve, and then looks at `finishes_`, at the recorded arguments and at Response. Response
// needs a Serve before it, as there is no output message until then.
class CubeNetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objects_ = CubeHost::MakeHostObject<NetObjectSource>(host_.SharedCalls());
    source_ = CubeHost::MakeHostObject<FakeCubeSource>();
    session_ = host_.MakeSession({});
    // Both components are registered before Init, which fails if it cannot find them in the host.
    host_.RegisterComponent(ComponentRole::kObjectSource, objects_->Unknown());
    host_.RegisterComponent(ComponentRole::kCubeServer, source_->Unknown());
    server_ = MakeComponent<NetServerObject>();
    ASSERT_EQ(Native(server_.Get())->Init(host_.Root(), 49, nullptr), S_OK);
  }

  // Returns what Process returned and leaves the finish count in `finishes_`. Since every request
  // has its own output, the count is for this request alone: a second Serve gives 1 again, not 2.
  HRESULT Serve(const std::vector<Item>& items) {
    const HRESULT hr = ServeRequest(*server_.Get(), session_->Unknown(), items, output_);
    // Starts at -1 because 0 is a real answer, the one expected when the header cannot be read.
    LONG finished = -1;
    output_->GetFinishCount(&finished);
    finishes_ = finished;
    return hr;
  }

  ComPtr<ICLYRReadBlockStream> Response() { return ResponseOf(*output_.Get(), responseMessage_); }

  LONG NextInt(ICLYRReadBlockStream* stream) {
    // A value no test expects, so a read that fails cannot pass for a correct answer.
    LONG value = -12345;
    EXPECT_EQ(stream->ReadInt(&value), S_OK);
    return value;
  }

  bool AtEnd(ICLYRReadBlockStream* stream) {
    // Starts as true so that a call which leaves it untouched counts as "not at the end" and fails
    // the expectation.
    VARIANT_BOOL more = VARIANT_TRUE;
    stream->HasMoreData(&more);
    return more == VARIANT_FALSE;
  }

  // Declared first and so destroyed last: members go in reverse order, which keeps the module
  // registered until the host and the components are gone.
  ScopedRegisteredModule module_;
  CubeHost::Host host_;
  ComPtr<NetObjectSource> objects_;
  ComPtr<FakeCubeSource> source_;
  ComPtr<CubeHost::UserSession> session_;
  ComPtr<NetServerObject> server_;
  ComPtr<ZrMessage::ICLYRWriteMessage> output_;
  ComPtr<ZrMessage::ICLYRReadMessage> responseMessage_;
  LONG finishes_ = -1;
};

TEST_F(CubeNetServerTest, InitNeedsBothHostComponents) {
  // This host has the object source but no cube source, so the first Init below must fail.
  CubeHost::Host bare;
  bare.RegisterComponent(ComponentRole::kObjectSource, objects_->Unknown());
  auto server = MakeComponent<NetServerObject>();
  EXPECT_TRUE(FAILED(Native(server.Get())->Init(bare.Root(), 49, nullptr)));
  auto context = host_.MakeJob(nullptr);
  // A failed Init leaves the server uninitialised, yet the same object can be initialised
  // afterwards with a complete host.
  EXPECT_EQ(server->Process(nullptr, context.Get()), LYRCOM_E_NOTINITIALIZED);
  EXPECT_EQ(Native(server.Get())->Init(host_.Root(), 49, nullptr), S_OK);
  // A repeated Init succeeds but is not counted: the single Uninit below is enough to make Process
  // answer "not initialised" again.
  EXPECT_EQ(Native(server.Get())->Init(host_.Root(), 49, nullptr), S_OK);
  EXPECT_EQ(Native(server.Get())->Uninit(), S_OK);
  EXPECT_EQ(server->Process(nullptr, context.Get()), LYRCOM_E_NOTINITIALIZED);
}

TEST_F(CubeNetServerTest, AnUnknownOperationWritesNothingAndFinishesOnce) {
  // The header is four Int32 values with the operation first. The tests here use operations 0 to
  // 5, and 6 is the first number past them. It is not an error: the caller gets S_OK and an empty,
  // finished response.
  EXPECT_EQ(Serve({I(6), I(0), I(0), I(0)}), S_OK);
  EXPECT_EQ(finishes_, 1);
  EXPECT_TRUE(AtEnd(Response().Get()));
  EXPECT_TRUE(source_->cubeIds.empty());
}

TEST_F(CubeNetServerTest, AHeaderThatCannotBeReadFailsWithoutFinishing) {
  // Two of the four header values are there. The server stops before it reaches the cube source
  // and leaves the output unfinished, unlike failures after the header, which still finish it.
  const HRESULT hr = Serve({I(0), I(1)});
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(finishes_, 0);
  EXPECT_TRUE(source_->cubeIds.empty());
}

TEST_F(CubeNetServerTest, GetCubeInfosPassesTheSessionAndSavesTheCollection) {
  cube_info_test::ScopedStatisticsFactory statistics;
  CComObject<ZrCOMShared::CLYRCubeInfos>* infos = nullptr;
  ASSERT_EQ(ZrCOMShared::CLYRCubeInfos::Create(&infos), S_OK);
  auto held = ComPtr<CComObject<ZrCOMShared::CLYRCubeInfos>>::Attach(infos);
  auto a = cube_info_test::NewCubeInfo(), b = cube_info_test::NewCubeInfo();
  // Added through ICLYRCubeInfos, while the cube source hands the same object out as
  // ILYRCubeInfos.
  static_cast<ICLYRCubeInfos*>(infos)->Add(a.Get(), 0);
  static_cast<ICLYRCubeInfos*>(infos)->Add(b.Get(), 0);
  source_->infos_ = ComPtr<ILYRCubeInfos>(infos);

  EXPECT_EQ(Serve({I(0), I(1), I(2), I(3), T(u"cube")}), S_OK);
  EXPECT_EQ(finishes_, 1);
  ASSERT_EQ(source_->cubeIds, std::vector<std::u16string>{u"cube"});
  EXPECT_EQ(source_->sessions[0], session_->Unknown());
  // The response is checked by loading it into a second, empty collection, so the test depends on
  // saving and loading agreeing and not on the byte layout.
  auto response = Response();
  CComObject<ZrCOMShared::CLYRCubeInfos>* loaded = nullptr;
  ASSERT_EQ(ZrCOMShared::CLYRCubeInfos::Create(&loaded), S_OK);
  auto back = ComPtr<CComObject<ZrCOMShared::CLYRCubeInfos>>::Attach(loaded);
  EXPECT_EQ(static_cast<ICLYRCubeInfos*>(loaded)->Load(response.Get(), 2), S_OK);
  LONG count = 0;
  static_cast<ICLYRCubeInfos*>(loaded)->Count(&count);
  EXPECT_EQ(count, 2);
}

TEST_F(CubeNetServerTest, EvaluateWithFlagZeroPassesNoSecondObjectAndReadsPAndQNext) {
  source_->result_ = ComPtr<IUnknown>();  // no result: the response road refuses it
  // After the header come cube, version, the first object as id "object" and type 55, then the
  // flag 0. With flag 0 no second object follows, so 4 and 5 are p and q. The header's 11, 12 and
  // 13 arrive as the last three arguments, giving {4, 5, 11, 12, 13}.
  EXPECT_EQ(Serve({I(2), I(11), I(12), I(13), T(u"cube"), T(u"version"), T(u"object"), I(55), I(0), I(4), I(5)}),
            E_UNEXPECTED);
  // The header was read, so the output is finished even though the request fails.
  EXPECT_EQ(finishes_, 1);
  EXPECT_TRUE(source_->objectA);
  EXPECT_FALSE(source_->objectB);
  EXPECT_EQ(source_->values, (std::vector<LONG>{4, 5, 11, 12, 13}));
  // The first object is loaded by id and type, and nothing is created. Operation 5 goes the other
  // way and creates its object.
  ASSERT_EQ(objects_->Loads().size(), 1u);
  EXPECT_EQ(objects_->Loads()[0].id, u"object");
  EXPECT_EQ(objects_->Loads()[0].type, 55);
  EXPECT_EQ(objects_->Loads()[0].flags, NetServerValue::kLoadFlags);
  EXPECT_TRUE(objects_->Creations().empty());
}

TEST_F(CubeNetServerTest, CubeObjectsFollowOneRedirectionToTheirInnerObject) {
  auto calls = host_.SharedCalls();
  // The object reached through the redirection is flagged again: not followed.
  auto target = CubeHost::MakeHostObject<CubeInnerObject>(calls, 0x8000 | 0x1A5, 7, nullptr);
  // The chain is cube, redirecting object (flag 0x8000, count 99), holder, target (count 7). An
  // answer of 99 would mean the redirection was ignored.
  auto holder = CubeHost::MakeHostObject<CubeObjectHolder>(target->Unknown());
  auto redirecting = CubeHost::MakeHostObject<CubeInnerObject>(calls, 0x8000, 99, holder->Unknown());
  auto cube = CubeHost::MakeHostObject<CubeObjectHolder>(redirecting->Unknown());
  // One holder serves as both the first and the second object, so operations 3 and 4 must give the
  // same answer.
  source_->first_ = ComPtr<ICLYRCubeFirstObject>(cube.Get());
  source_->second_ = ComPtr<ICLYRCubeSecondObject>(cube.Get());
  for (LONG operation : {3, 4}) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(Serve({I(operation), I(0), I(0), I(0), T(u"cube"), T(u"version")}), S_OK);
    EXPECT_EQ(finishes_, 1);
    auto response = Response();
    EXPECT_EQ(NextInt(response.Get()), 7);
    // The flags are masked before they are written: 0x81A5 keeps its low seven bits, which are
    // 0x25. The redirection bit does not reach the client.
    EXPECT_EQ(NextInt(response.Get()), 0x25);
  }
  // A cube source that gives no object is refused, and the output still finished.
  source_->first_.Reset();
  EXPECT_EQ(Serve({I(3), I(0), I(0), I(0), T(u"cube"), T(u"version")}), E_UNEXPECTED);
  EXPECT_EQ(finishes_, 1);
}

TEST_F(CubeNetServerTest, RunCubeDataRequestWritesTAfterTheObject) {
  // All nine low flag bits are set, so the masked answer 0x7F shows that bits 7 and 8 are dropped
  // and the seven below them kept.
  auto result = CubeHost::MakeHostObject<NetRequestObject>(host_.SharedCalls(), 0x1FF);
  source_->result_ = ComPtr<IUnknown>(result->Unknown());
  for (LONG t : {0, 9}) {
    SCOPED_TRACE(t);
    source_->tResult = t;
    // cube, version, the type-39 object as it saves itself, p, flag 0, r, s
    EXPECT_EQ(Serve({I(5), I(0), I(0), I(0), T(u"cube"), T(u"version"), G(), G(), G(), I(0), T(u""), I(3), I(0),
                     I(6), I(8)}),
              S_OK);
    EXPECT_EQ(finishes_, 1);
    EXPECT_TRUE(source_->objectA);
    EXPECT_FALSE(source_->objectB);
    // p is 3, r is 6 and s is 8. The last value is t as the server passes it in, 0 in both rounds,
    // even in the one where the source answers 9.
    EXPECT_EQ(source_->values, (std::vector<LONG>{3, 6, 8, 0}));
    // The object source lives as long as the fixture, so its list grows by one with each round.
    ASSERT_EQ(objects_->Creations().size(), t == 0 ? 1u : 2u);
    EXPECT_EQ(objects_->Creations().back().type, NetServerValue::kRequestObjectType);
    EXPECT_EQ(objects_->Creations().back().flags, NetServerValue::kCreateFlags);
    auto response = Response();
    EXPECT_EQ(NextInt(response.Get()), 0x7F);
    GUID id{};
    // After the flags the object writes three GUIDs, a number and a text, the same shape as the
    // object in the request. They are read only to reach t, which follows them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(response->ReadGUID(&id), S_OK);
    NextInt(response.Get());
    ZrCOM::Bstr name;
    EXPECT_EQ(response->ReadString(name.Receive()), S_OK);
    // t is written when it is 0 too, so a reader can rely on the item being there.
    EXPECT_EQ(NextInt(response.Get()), t);
    EXPECT_TRUE(AtEnd(response.Get()));
  }
}

// The cube server itself behind the network server: every answer that comes
// back through a request equals the direct cube-source call's.
class CubeNetServerSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cube_ = host_.MakeReportInstance(InstanceSpec(0x2000, 7, 0, 10));
    // The factory has to be in place before the cube server's Init, which creates its manager
    // through it.
    factory_ = std::make_unique<ScopedFakeManagerFactory>(
        FakeManagerBehaviour{.sourceInstance = ZrCOM::ComPtr<ICLYRReportInstance>(cube_.Get())});
    cubeServer_ = MakeComponent<CubeServerObject>();
    ASSERT_EQ(Native(cubeServer_.Get())->Init(host_.Root(), 47, nullptr), S_OK);
    objects_ = CubeHost::MakeHostObject<NetObjectSource>(host_.SharedCalls());
    host_.RegisterComponent(ComponentRole::kObjectSource, objects_->Unknown());
    // The cube server is initialised before it is registered, and registered before the network
    // server's Init looks for it.
    host_.RegisterComponent(ComponentRole::kCubeServer, static_cast<ILYRCubeSource*>(cubeServer_.Get()));
    net_ = MakeComponent<NetServerObject>();
    ASSERT_EQ(Native(net_.Get())->Init(host_.Root(), 49, nullptr), S_OK);
    session_ = host_.MakeSession({});
  }
  // Taken down from the user to the used: the network server lets go of its components first, then
  // the cube server is released, and the factory goes last.
  void TearDown() override {
    Native(net_.Get())->Uninit();
    net_.Reset();
    cubeServer_.Reset();
    factory_.reset();
  }

  ComPtr<ICLYRReadBlockStream> Through(const std::vector<Item>& items) {
    EXPECT_EQ(ServeRequest(*net_.Get(), session_->Unknown(), items, output_), S_OK);
    return ResponseOf(*output_.Get(), kept_);
  }

  // The same interface that is registered with the host, so a direct call and a request enter the
  // cube server at the same place.
  ILYRCubeSource* Direct() { return cubeServer_.Get(); }

  static constexpr const char16_t* kCube = u"{11111111-2222-4333-8444-555555555555}";
  ScopedRegisteredModule module_;
  ZrLog::RecordCapture quiet_;
  CubeHost::Host host_;
  ComPtr<CubeHost::ReportInstance> cube_;
  std::unique_ptr<ScopedFakeManagerFactory> factory_;
  ComPtr<CubeServerObject> cubeServer_;
  ComPtr<NetObjectSource> objects_;
  ComPtr<NetServerObject> net_;
  ComPtr<CubeHost::UserSession> session_;
  ComPtr<ZrMessage::ICLYRWriteMessage> output_;
  ComPtr<ZrMessage::ICLYRReadMessage> kept_;
};

TEST_F(CubeNetServerSourceTest, EveryAnswerThroughARequestEqualsTheDirectCall) {
  TestBstr cube(kCube);
  // Operations 3 and 4: count and masked flags of the inner object.
  for (LONG operation : {3, 4}) {
    SCOPED_TRACE(operation);
    ComPtr<IUnknown> inner;
    if (operation == 3) {
      ComPtr<ICLYRCubeFirstObject> first;
      ASSERT_EQ(Direct()->GetCubeFirstObject(cube, cube, first.Receive()), S_OK);
      ASSERT_EQ(first->GetInnerObject(inner.Receive()), S_OK);
    } else {
      ComPtr<ICLYRCubeSecondObject> second;
      ASSERT_EQ(Direct()->GetCubeSecondObject(cube, cube, second.Receive()), S_OK);
      ASSERT_EQ(second->GetInnerObject(inner.Receive()), S_OK);
    }
    ComPtr<ICLYRCubeInnerObject> direct;
    ASSERT_EQ(inner.As(&direct), S_OK);
    LONG count = 0, flags = 0;
    direct->GetCount(&count);
    direct->GetFlagWord(&flags);
    auto response = Through({I(operation), I(0), I(0), I(0), T(kCube), T(kCube)});
    // Start at -1 so that a failed read cannot match the direct call's values, which start at 0.
    LONG answeredCount = -1, answeredFlags = -1;
    EXPECT_EQ(response->ReadInt(&answeredCount), S_OK);
    EXPECT_EQ(response->ReadInt(&answeredFlags), S_OK);
    EXPECT_EQ(answeredCount, count);
    // The direct call gives the unmasked flags, so the mask is applied here. This side follows no
    // redirection either: the comparison holds as long as the cube's inner object does not carry
    // the redirection flag.
    EXPECT_EQ(answeredFlags, flags & NetServerValue::kFlagMask);
  }

  // Operations 1, 2 and 5: the result objects write the same items.
  const auto resultItems = [](ICLYRReadBlockStream* stream) {
    LONG operation = -1;
    ULONGLONG rows = 0;
    EXPECT_EQ(stream->ReadInt(&operation), S_OK);
    EXPECT_EQ(stream->ReadUInt64(&rows), S_OK);
    return std::make_pair(operation, rows);
  };
  {
    ComPtr<IUnknown> result;
    ASSERT_EQ(Direct()->SendCubeDataCommand(cube, cube, 3, session_->Unknown(), 0, 0, 0, result.Receive()), S_OK);
    // static_cast checks nothing, so the path must name the interface the result was returned as.
    // The evaluation result further down is the same class but is reached through
    // ICLYREvaluationResult, after As has asked the object for it.
    auto* own = static_cast<CubeHost::CubeRequestResult*>(static_cast<ICLYRCommandResult*>(result.Get()));
    auto response = Through({I(1), I(0), I(0), I(0), T(kCube), T(kCube), I(3)});
    EXPECT_EQ(resultItems(response.Get()), std::make_pair(LONG{own->Operation()}, ULONGLONG{own->Rows()}));
  }
  {
    ComPtr<IUnknown> result;
    ComPtr<IUnknown> object;
    // The request names its object as "object" with type 3 and lets the server load it. The direct
    // call needs the object itself, so it is loaded here from the same source.
    objects_->LoadObject(nullptr, 3, 0, 0, 0, 0, object.Receive());
    ASSERT_EQ(Direct()->Evaluate(cube, cube, object.Get(), nullptr, 4, 5, session_->Unknown(), 0, 0, 0,
                                 result.Receive()),
              S_OK);
    ComPtr<ICLYREvaluationResult> written;
    ASSERT_EQ(result.As(&written), S_OK);
    auto* own = static_cast<CubeHost::CubeRequestResult*>(written.Get());
    auto response = Through({I(2), I(0), I(0), I(0), T(kCube), T(kCube), T(u"object"), I(3), I(0), I(4), I(5)});
    EXPECT_EQ(resultItems(response.Get()), std::make_pair(LONG{own->Operation()}, ULONGLONG{own->Rows()}));
  }
  {
    ComPtr<IUnknown> result;
    ComPtr<IUnknown> object;
    // Type 39 is what the server creates for operation 5, filled from the three GUIDs, the number
    // and the text in the request below.
    objects_->CreateObject(39, 0, 0, object.Receive());
    LONG t = 0;
    ASSERT_EQ(Direct()->RunCubeDataRequest(cube, cube, object.Get(), 3, nullptr, session_->Unknown(), 6, 8, &t,
                                           result.Receive()),
              S_OK);
    ComPtr<ICLYRCubeDataObject> data;
    ASSERT_EQ(result.As(&data), S_OK);
    LONG flags = 0;
    data->GetFlags(&flags);
    auto response = Through({I(5), I(0), I(0), I(0), T(kCube), T(kCube), G(), G(), G(), I(0), T(u""), I(3), I(0),
                             I(6), I(8)});
    LONG answeredFlags = -1;
    EXPECT_EQ(response->ReadInt(&answeredFlags), S_OK);
    EXPECT_EQ(answeredFlags, flags & NetServerValue::kFlagMask);
  }
}

// The manager takes the cube of a request with the request's rights: the
// network server serves the request's session as the calling thread's caller.
TEST(CubeNetServerRightsTest, TheManagerTakesTheCubeWithTheRequestsSessionAndPrivilege) {
  ScopedRegisteredModule module;
  ZrLog::RecordCapture quiet;
  CubeHost::Host host;
  auto cube = host.MakeReportInstance(InstanceSpec(0x2000, 7, 0, 10));
  // Declared before the factory, whose callback writes to it by reference.
  std::vector<std::pair<GUID, bool>> callers;
  ScopedFakeManagerFactory factory(FakeManagerBehaviour{
      .sourceInstance = ZrCOM::ComPtr<ICLYRReportInstance>(cube.Get()), .duringSource = [&] {
        // Read while the manager is handing out the cube, which is the moment the caller's rights
        // have to be in place.
        const CallerSession caller = CallerSession::OfCallingThread();
        callers.emplace_back(caller.UserId(), caller.Privileged());
      }});
  auto cubeServer = MakeComponent<CubeServerObject>();
  ASSERT_EQ(Native(cubeServer.Get())->Init(host.Root(), 47, nullptr), S_OK);
  auto objects = CubeHost::MakeHostObject<NetObjectSource>(host.SharedCalls());
  host.RegisterComponent(ComponentRole::kObjectSource, objects->Unknown());
  host.RegisterComponent(ComponentRole::kCubeServer, static_cast<ILYRCubeSource*>(cubeServer.Get()));
  auto net = MakeComponent<NetServerObject>();
  ASSERT_EQ(Native(net.Get())->Init(host.Root(), 49, nullptr), S_OK);

  const GUID plain = ZrCOM::MakeGuid("6A0C1E55-3B7D-4F21-9C8E-2D4B6F8A0C13");
  const GUID privileged = ZrCOM::MakeGuid("7B1D2F66-4C8E-4032-AD9F-3E5C7A9B1D24");
  constexpr const char16_t* kCube = u"{11111111-2222-4333-8444-555555555555}";
  // Two users with different privileges, one after the other on the same server: a caller left
  // over from the first request would show up in the second entry.
  for (const auto& [user, privilege] : {std::pair{plain, false}, std::pair{privileged, true}}) {
    auto session = host.MakeSession({.userId = user, .cubePrivilege = privilege});
    ComPtr<ZrMessage::ICLYRWriteMessage> output;
    EXPECT_EQ(ServeRequest(*net.Get(), session->Unknown(), {I(3), I(0), I(0), I(0), T(kCube), T(kCube)}, output),
              S_OK);
  }
  // Comparing the whole list also checks that the manager was asked once per request and in order.
  EXPECT_EQ(callers, (std::vector<std::pair<GUID, bool>>{{plain, false}, {privileged, true}}));
  Native(net.Get())->Uninit();
}

}  // namespace
