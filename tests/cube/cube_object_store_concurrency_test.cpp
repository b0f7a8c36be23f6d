// Publishing a cube's objects while other threads read and write them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;

constexpr GUID kFirst = ZrCOM::MakeGuid("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D");
// What a publish that has not returned yet reads as.
constexpr HRESULT kNotYet = MakeHResult(0x8000000Au);
// kFirst is written in both versions and shows which one a reader gets; in the first test kSecond
// exists only in the new version.
constexpr GUID kSecond = ZrCOM::MakeGuid("2B3C4D5E-6F7A-4B8C-9DAE-1F2A3B4C5D6E");

class CubeObjectStoreConcurrencyTest : public ::testing::Test {
 protected:
  // The loaded instance is the token for reading and writing current objects, and the second job's
  // instance is the token for staging new ones. loaded_ holds no reference, so it is good only
  // while the cube keeps that instance.
  void SetUp() override {
    job_ = env_.Job(100, 1);
    cube_ = env_.LoadedCube(CubeId(1), job_.Get(), -3);
    loaded_ = cube_->GetLoadedReportInstanceRaw();
    publisher_ = env_.Job(10, 2);
  }

  // A refused open is returned as it is, so a test can see S_FALSE. The stream is closed before
  // returning, or a later publish would wait for it.
  HRESULT Write(ICLYRReportInstance* token, bool publishing, const GUID& object, std::vector<LONG> values) {
    ObjectStreamHolder holder;
    const HRESULT hr = publishing ? cube_->OpenPublishingObjectForWrite(token, &object, 1, &holder)
                                  : cube_->OpenObjectForWrite(token, &object, 1, &holder);
    if (hr != S_OK) return hr;
    for (LONG value : values) holder.Writer()->WriteInt(value);
    return holder.Close();
  }
  // Ends at the first failure as well as at the end of the data, so a broken stream shows up as a
  // list that is too short.
  std::vector<LONG> ReadAll(ObjectStreamHolder& holder) {
    std::vector<LONG> values;
    VARIANT_BOOL more = VARIANT_FALSE;
    while (SUCCEEDED(holder.Reader()->HasMoreData(&more)) && more != VARIANT_FALSE) {
      LONG value = 0;
      if (FAILED(holder.Reader()->ReadInt(&value))) break;
      values.push_back(value);
    }
    return values;
  }

  Environment env_;
  ZrCOM::ComPtr<CubeHost::ReportInstance> job_;
  ZrCOM::ComPtr<CubeHost::ReportInstance> publisher_;
  ZrCOM::ComPtr<CLYRCubeInst> cube_;
  ICLYRReportInstance* loaded_ = nullptr;
};

TEST_F(CubeObjectStoreConcurrencyTest, ObjectsWrittenWhilePublishingAppearAfterTheSwapAndOldReadersFinish) {
  ASSERT_EQ(Write(loaded_, false, kFirst, {1, 1, 1}), S_OK);

  // Two flags fix the order: the reader reports its open stream through opened, then holds it
  // until the test sets readOn.
  std::atomic<bool> opened{false};
  std::atomic<bool> readOn{false};
  std::vector<LONG> oldValues;
  std::thread reader([&] {
    ObjectStreamHolder holder;
    LONG stored = 0;
    if (cube_->OpenObjectForRead(loaded_, &kFirst, 1, &holder, &stored) != S_OK) return;
    opened = true;
    WaitFor([&] { return readOn.load(); });
    oldValues = ReadAll(holder);
  });
  ASSERT_TRUE(WaitFor([&] { return opened.load(); }));

  // The next version's objects are staged while the old one is being read.
  ASSERT_EQ(Write(publisher_.Get(), true, kFirst, {2, 2}), S_OK);
  ASSERT_EQ(Write(publisher_.Get(), true, kSecond, {3}), S_OK);

  std::atomic<HRESULT> published{kNotYet};
  // PublishObjects blocks until the reader's stream is closed, so it cannot run on the thread that
  // has to release the reader.
  std::thread publisher([&] { published = cube_->GetObjectStore().PublishObjects(); });
  // A closed store shows that the publish has really begun. Without this wait the write below
  // might still be let in.
  ASSERT_TRUE(WaitFor([&] { return cube_->GetObjectStore().IsClosed(); }));
  // While publishing waits for the reader, new opens are turned away.
  EXPECT_EQ(Write(loaded_, false, kSecond, {9}), S_FALSE);
  EXPECT_EQ(published.load(), kNotYet);

  readOn = true;
  reader.join();
  publisher.join();
  // The reader opened before the swap, so it gets the three old values although {2, 2} was staged
  // before it read. The list is plain data and may be looked at only after the join.
  EXPECT_EQ(oldValues, (std::vector<LONG>{1, 1, 1}));
  EXPECT_EQ(published.load(), S_OK);

  ObjectStreamHolder holder;
  LONG stored = 0;
  // The same token now opens the new version; the cube was not loaded again in between.
  ASSERT_EQ(cube_->OpenObjectForRead(loaded_, &kFirst, 1, &holder, &stored), S_OK);
  EXPECT_EQ(ReadAll(holder), (std::vector<LONG>{2, 2}));
  ObjectStreamHolder second;
  ASSERT_EQ(cube_->OpenObjectForRead(loaded_, &kSecond, 1, &second, &stored), S_OK);
  EXPECT_EQ(ReadAll(second), std::vector<LONG>{3});
}

// The opening thread has ended before the stream is closed, so an open stream must not be tied to
// the thread that made it, as a lock owned by a thread would be.
TEST_F(CubeObjectStoreConcurrencyTest, AStreamClosedOnAnotherThreadLetsPublishingGoOn) {
  ASSERT_EQ(Write(loaded_, false, kFirst, {1}), S_OK);
  IUnknown* stream = nullptr;
  std::thread opener([&] {
    LONG stored = 0;
    // Opens through the store directly, because a holder would end with this thread and the stream
    // must outlive it.
    cube_->GetObjectStore().OpenObject(loaded_, kFirst, false, false, 1, &stored, &stream);
  });
  opener.join();
  ASSERT_NE(stream, nullptr);

  std::atomic<HRESULT> published{kNotYet};
  std::thread publisher([&] { published = cube_->GetObjectStore().PublishObjects(); });
  ASSERT_TRUE(WaitFor([&] { return cube_->GetObjectStore().IsClosed(); }));
  EXPECT_EQ(published.load(), kNotYet);
  // This close, on the test's own thread, is what lets the waiting publish finish; the join below
  // would otherwise hang.
  EXPECT_EQ(cube_->CloseObject(stream), S_OK);
  publisher.join();
  EXPECT_EQ(published.load(), S_OK);
}

}  // namespace
