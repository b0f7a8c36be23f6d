// The host's cube-source requests through the network server of the loaded
// library, on a real cube manager: every answer of operations 0 to 5 is the
// response the direct call on the cube server's cube source makes, byte for
// byte, and it speaks for the cube and its report's rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/host/cube_objects.h"
#include "CubeServer/include/host/net_server_objects.h"
#include "CubeServer/include/host/object_info.h"
#include "host/cube_source_reads.h"
#include "host/net_server_session.h"
#include "host/request_context.h"
#include "platform/base/guid_text.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/read_block_stream.h"
#include "tests/support/component_temp_folder.h"
#include "tests/support/integration_project.h"

namespace {

using ZrCOM::ComPtr;
namespace Value = NetServerValue;

// The serialized bytes of a response.
std::vector<uint8_t> BytesOf(ZrMessage::ICLYRReadMessage* response) {
  // A null response, a failed call or a missing stream gives an empty vector. The test therefore
  // checks separately that the expected bytes are not empty, or two empty results would count as
  // equal.
  std::vector<uint8_t> bytes;
  ComPtr<ICLYRReadBlockStream> stream;
  if (response == nullptr || FAILED(response->GetReadStream(stream.Receive())) || !stream) return bytes;
  ZrSerialization::ReadBlockStream* native = nullptr;
  // The native stream is only borrowed: whatever Detach hands out goes back through Attach once
  // the bytes are copied, before the wrapper is released.
  stream->Detach(&native);
  if (native == nullptr) return bytes;
  // The content lies in a sequence of buffers. Joining them makes the comparison depend on the
  // bytes alone, not on where one buffer ends and the next begins.
  for (const auto& buffer : native->GetContentCollection()) {
    const auto* data = static_cast<const uint8_t*>(buffer.GetData());
    bytes.insert(bytes.end(), data, data + buffer.GetSize());
  }
  stream->Attach(native);
  return bytes;
}

// A null object leaves the result empty, so the caller must be sure of the object before it uses
// the pointer.
template <class Interface>
ComPtr<Interface> As(IUnknown* object) {
  ComPtr<Interface> found;
  if (object != nullptr) object->QueryInterface(IID_OF<Interface>(), reinterpret_cast<void**>(found.Receive()));
  return found;
}

// The direct call of `operation` on `source` with the arguments the host's
// readers send (cube_source_reads.cpp), its result written as the network
// server's response says: the response the network server should give.
class DirectResponse {
 public:
  // Everything Make writes into out_ lands in message_, which Bytes later turns into a read
  // message. One instance holds one response, so the test builds a new one for each operation.
  DirectResponse() {
    EXPECT_EQ(ZrMessage::CreateWriteMessage(message_.Receive()), S_OK);
    EXPECT_EQ(message_->GetWriteStream(out_.Receive()), S_OK);
  }

  // Returns the first failure of the call or of the writing; on S_OK the whole response is in
  // out_. A second call would append to the first one's output.
  HRESULT Make(ILYRCubeSource& source, LONG operation, const CubeHost::CubeReport& report, IUnknown* session,
               CubeHost::Host& host) {
    // Declared first, it is destroyed last, so it covers both the call and the writing of its
    // result.
    CubeHost::ServedRequest request(session);  // the direct caller acts with the same session
    ZrCOM::Bstr cube(ZrBase::Guid2String(report.cubeId));
    ZrCOM::Bstr version(ZrBase::Guid2String(GUID_NULL));
    ComPtr<IUnknown> result;
    HRESULT hr = S_OK;
    switch (operation) {
      // Cube infos are asked for by the report's id; the other operations name the cube by its own
      // id and pass the text of GUID_NULL as the version.
      case 0: {
        ZrCOM::Bstr definition(ZrBase::Guid2String(report.reportId));
        ComPtr<ILYRCubeInfos> infos;
        hr = source.GetCubeInfos(definition.Get(), session, infos.Receive());
        if (FAILED(hr)) return hr;
        return As<ICLYRCubeInfos>(infos.Get())->Save(out_.Get(), Value::kCollectionVersion);
      }
      case 1:
        hr = source.SendCubeDataCommand(cube.Get(), version.Get(), 3, session, 0, 0, 0, result.Receive());
        return FAILED(hr) ? hr : As<ICLYRCommandResult>(result.Get())->WriteResult(session, out_.Get());
      case 2: {
        // `object` is a raw pointer taken from `made`, so `made` has to stay in scope until the
        // call has returned.
        const auto made = CubeHost::MakeHostObject<CubeHost::NetRequestObject>(host.SharedCalls());
        IUnknown* object = made->Unknown();
        hr = source.Evaluate(cube.Get(), version.Get(), object, nullptr, 4, 5, session, 0, 0, 0,
                             result.Receive());
        return FAILED(hr) ? hr : As<ICLYREvaluationResult>(result.Get())->WriteResult(out_.Get());
      }
      // Operations 3 and 4 differ only in the outer object they ask for. Both lead to an inner
      // object, and from there the response has one layout: count, masked flags, saved object.
      case 3:
      case 4: {
        ComPtr<IUnknown> inner;
        if (operation == 3) {
          ComPtr<ICLYRCubeFirstObject> first;
          hr = source.GetCubeFirstObject(cube.Get(), version.Get(), first.Receive());
          // The outer pointer is used only after a successful call; the one FAILED check below the
          // branches covers both steps.
          if (SUCCEEDED(hr)) hr = first->GetInnerObject(inner.Receive());
        } else {
          ComPtr<ICLYRCubeSecondObject> second;
          hr = source.GetCubeSecondObject(cube.Get(), version.Get(), second.Receive());
          if (SUCCEEDED(hr)) hr = second->GetInnerObject(inner.Receive());
        }
        if (FAILED(hr)) return hr;
        LONG count = 0, flags = 0;
        const auto object = As<ICLYRCubeInnerObject>(inner.Get());
        object->GetCount(&count);
        object->GetFlagWord(&flags);
        out_->WriteInt(count);
        // The same masked value is written here and passed to SaveObject, so the flags in the
        // response agree with those the object was saved under.
        out_->WriteInt(flags & Value::kFlagMask);
        return As<ICLYRObjectInfo>(inner.Get())->SaveObject(out_.Get(), 0, flags & Value::kFlagMask, session);
      }
      // Operation 5 in the test's loop. Its response is the masked flags, the saved object and
      // then `t`, which the call fills in through its pointer.
      default: {
        const auto made = CubeHost::MakeHostObject<CubeHost::NetRequestObject>(host.SharedCalls());
        IUnknown* object = made->Unknown();
        LONG t = 0, flags = 0;
        hr = source.RunCubeDataRequest(cube.Get(), version.Get(), object, 1, nullptr, session, 6, 8, &t,
                                       result.Receive());
        if (FAILED(hr)) return hr;
        As<ICLYRCubeDataObject>(result.Get())->GetFlags(&flags);
        out_->WriteInt(flags & Value::kFlagMask);
        hr = As<ICLYRObjectInfo>(result.Get())->SaveObject(out_.Get(), 0, flags & Value::kFlagMask, session);
        return FAILED(hr) ? hr : out_->WriteInt(t);
      }
    }
  }

  std::vector<uint8_t> Bytes() {
    // The write stream is let go before the message becomes a read message. Make cannot be used
    // after this, as out_ is empty.
    out_.Reset();
    ComPtr<ZrMessage::ICLYRReadMessage> read;
    EXPECT_EQ(message_->ToReadMessage(read.Receive()), S_OK);
    return BytesOf(read.Get());
  }

 private:
  ComPtr<ZrMessage::ICLYRWriteMessage> message_;
  ComPtr<ICLYRWriteBlockStream> out_;
};

TEST(CubeSourceRequestsTest, EveryAnswerThroughTheNetworkServerIsTheDirectCallsOnARealManager) {
  ComponentTest::TempFolder folder;
  IntegrationTest::Project project(folder.Path());
  ASSERT_TRUE(project.Start()) << project.error;
  const auto users = CubeHost::MainJobUsers();
  std::vector<CubeHost::CubeReport> reports;
  // Each line the job logs is turned into a test failure, so the job has to publish both cubes
  // without a word.
  ASSERT_TRUE(CubeHost::ExecuteCubeReports(project.Process(), project.Host(), {.cubes = 2, .rows = 300}, users,
                                           reports, [](const std::string& line) { ADD_FAILURE() << line; }));
  ComPtr<ILYRCubeSource> direct;
  ASSERT_EQ(project.Component().GetCubeSource(direct.Receive()), S_OK);
  {
    // The inner scope ends the server session and its client before the cube source is released
    // and the project stops.
    CubeHost::NetServerSession server(project.Host());
    // The server is given the very cube source that the direct calls use, so both answers come
    // from the same cubes.
    ASSERT_EQ(server.Start(project.Module(), direct.Get()), S_OK);
    const CubeHost::CubeSourceClient client = server.Client();
    for (const CubeHost::CubeReport& report : reports) {
      ComPtr<CubeHost::UserSession> session;
      for (const auto& user : users) {
        // The session is that of the report's owner, found by name; with no match it stays empty
        // and the assertion below ends the test.
        if (user.ownerName == report.owner) session = project.Host().MakeSession(user);
      }
      ASSERT_TRUE(session);
      for (LONG operation = 0; operation <= 5; ++operation) {
        SCOPED_TRACE(operation);
        const CubeHost::CubeSourceAnswer answer =
            CubeHost::AskCubeSource(client, operation, report, session->Unknown(), project.Host());
        ASSERT_EQ(answer.code, S_OK);
        EXPECT_TRUE(CubeHost::AnswerFitsReport(operation, answer, report));
        DirectResponse expected;
        ASSERT_EQ(expected.Make(*direct.Get(), operation, report, session->Unknown(), project.Host()), S_OK);
        const std::vector<uint8_t> bytes = expected.Bytes();
        // Guards the comparison below, which two empty vectors would pass.
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(BytesOf(answer.response.Get()), bytes);
      }
    }
    EXPECT_EQ(server.Stop(), S_OK);
  }
  // The test gives up its own reference to the cube source before the project shuts down.
  direct.Reset();
  EXPECT_TRUE(project.Stop()) << project.error;
}

// Under a memory limit below the cubes' total, the main job's readers page
// cubes back in through the network server; each answer speaks for the rows
// of the cube loaded from its files.
TEST(CubeSourceRequestsTest, TheMainJobsReadersAreAnsweredForCubesPagedInFromTheirFiles) {
  ComponentTest::TempFolder folder;
  IntegrationTest::Project project(folder.Path(), 1);
  ASSERT_TRUE(project.Start()) << project.error;
  std::vector<CubeHost::CubeReport> reports;
  std::vector<std::string> log;
  // One log takes the lines of the publishing and of the reading, so the single line expected
  // below also means that publishing logged nothing.
  const CubeHost::JobLog keep = [&](const std::string& line) { log.push_back(line); };
  ASSERT_TRUE(CubeHost::ExecuteCubeReports(project.Process(), project.Host(), {.cubes = 4, .rows = 20000},
                                           CubeHost::MainJobUsers(), reports, keep));
  // Taken after publishing, so that page-ins from the making of the cubes do not count towards the
  // readers'.
  const CubeHost::SwapMark mark = CubeHost::TakeSwapMark(project.Host());
  EXPECT_TRUE(CubeHost::ReadCubesOfMainJob(project.Module(), project.Component(), project.Host(), reports, keep));
  // Without a page-in the cubes would all have been answered from memory, and the test would not
  // have reached the case it is for.
  EXPECT_GT(CubeHost::ReadSwapping(project.Host(), mark, reports).pageIns, 0u);
  std::string told;
  for (const std::string& line : log) told += line + "\n";
  ASSERT_EQ(log.size(), 1u) << told;  // the summary alone
  // 24 is 4 cubes times the 6 operations, 0 to 5.
  EXPECT_NE(log[0].find("24 cube-source requests"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("24 answered"), std::string::npos) << log[0];
  EXPECT_TRUE(project.Stop()) << project.error;
}

}  // namespace
