// The object files of a cube, opened through the cube's ICLYRCubeInst.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;

// Write and Read use kObject by default. kOther is never written in these tests, so a read of it
// meets a missing object.
constexpr GUID kObject = ZrCOM::MakeGuid("7D1E2F30-4152-4637-8899-AABBCCDDEEFF");
constexpr GUID kOther = ZrCOM::MakeGuid("8E2F3041-5263-4748-99AA-BBCCDDEEFF00");

class CubeObjectStoreTest : public ::testing::Test {
 protected:
  // loaded_ and other_ serve as the two kinds of token: the report instance the cube has loaded
  // opens objects of the current folder, and an instance of another job opens those of the
  // publishing folder.
  void SetUp() override {
    job_ = env_.Job(100, 1);
    cube_ = env_.LoadedCube(CubeId(1), job_.Get(), -3);
    loaded_ = cube_->GetLoadedReportInstanceRaw();
    other_ = env_.Job(10, 2);
  }

  std::string Folder(bool publishing) const {
    return env_.NativeOf(GetCubeObjectFolder(env_.Folder(), CubeId(1), publishing));
  }
  // Writes `values` as the object's content with `version`.
  HRESULT Write(ICLYRReportInstance* token, bool publishing, LONG version, std::vector<LONG> values,
                const GUID& object = kObject) {
    ObjectStreamHolder holder;
    const HRESULT hr = publishing ? cube_->OpenPublishingObjectForWrite(token, &object, version, &holder)
                                  : cube_->OpenObjectForWrite(token, &object, version, &holder);
    // A refused open answers S_FALSE, which SUCCEEDED() would let through. Only S_OK means the
    // holder has a stream to write to, so the test is for S_OK itself.
    if (hr != S_OK) return hr;
    for (LONG value : values) holder.Writer()->WriteInt(value);
    // The result of the close is returned, so a failure that shows up only when the stream is
    // finished still reaches the test.
    return holder.Close();
  }
  // The object's version and every int it holds, or the open's failure.
  HRESULT Read(ICLYRReportInstance* token, bool publishing, LONG highest, LONG& stored, std::vector<LONG>& values,
               const GUID& object = kObject) {
    ObjectStreamHolder holder;
    const HRESULT hr = publishing ? cube_->OpenPublishingObjectForRead(token, &object, highest, &holder, &stored)
                                  : cube_->OpenObjectForRead(token, &object, highest, &holder, &stored);
    if (hr != S_OK) return hr;
    // Cleared only after a successful open, so a refused read leaves the caller's values as they
    // were.
    values.clear();
    VARIANT_BOOL more = VARIANT_FALSE;
    // A failed read ends the loop as the end of the data does. It shows in the test as a list
    // shorter than the expected one.
    while (SUCCEEDED(holder.Reader()->HasMoreData(&more)) && more != VARIANT_FALSE) {
      LONG value = 0;
      if (FAILED(holder.Reader()->ReadInt(&value))) break;
      values.push_back(value);
    }
    return holder.Close();
  }

  Environment env_;
  ZrCOM::ComPtr<CubeHost::ReportInstance> job_;
  ZrCOM::ComPtr<CubeHost::ReportInstance> other_;
  ZrCOM::ComPtr<CLYRCubeInst> cube_;
  // Borrowed from cube_ as a plain pointer; it takes no reference of its own.
  ICLYRReportInstance* loaded_ = nullptr;
};

TEST_F(CubeObjectStoreTest, TheTokenChoosesTheFolderItMayUse) {
  ObjectStreamHolder holder;
  EXPECT_EQ(cube_->OpenObjectForWrite(other_.Get(), &kObject, 1, &holder), S_FALSE);
  EXPECT_EQ(cube_->OpenPublishingObjectForWrite(loaded_, &kObject, 1, &holder), S_FALSE);
  // A refused open must leave the holder empty, since a stream left in it would count as open.
  EXPECT_EQ(holder.stream, nullptr);
  EXPECT_EQ(Write(loaded_, false, 1, {1}), S_OK);
  EXPECT_EQ(Write(other_.Get(), true, 1, {2}), S_OK);
  // The two refused opens and the two closed writes must all be gone from the store's count.
  EXPECT_EQ(cube_->GetObjectStore().OpenCount(), 0u);
}

TEST_F(CubeObjectStoreTest, AnObjectIsOpenOncePerFolder) {
  ObjectStreamHolder first;
  ASSERT_EQ(cube_->OpenObjectForWrite(loaded_, &kObject, 1, &first), S_OK);
  ObjectStreamHolder second;
  // The store tells open objects apart by object and folder together: a second open in the same
  // folder is refused, while the publishing folder can have the same object open at that time.
  EXPECT_EQ(cube_->OpenObjectForWrite(loaded_, &kObject, 1, &second), S_FALSE);
  EXPECT_EQ(cube_->OpenPublishingObjectForWrite(other_.Get(), &kObject, 1, &second), S_OK);
  EXPECT_EQ(first.Close(), S_OK);
  // Closing frees the place in the store, and the same holder can be used again.
  EXPECT_EQ(cube_->OpenObjectForWrite(loaded_, &kObject, 1, &first), S_OK);
}

TEST_F(CubeObjectStoreTest, VersionsAndMissingObjectsAreRefusedWithoutLeavingThemOpen) {
  ASSERT_EQ(Write(loaded_, false, 3, {5, 6}), S_OK);
  LONG stored = 0;
  std::vector<LONG> values;
  // The object was stored with version 3, and this reader accepts 2 at most. The next read accepts
  // 3 and succeeds, which also shows that the refused open did not keep the object.
  EXPECT_EQ(Read(loaded_, false, 2, stored, values), CubeFileResult::kWrongVersion);
  EXPECT_EQ(Read(loaded_, false, 3, stored, values), S_OK);
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(values, (std::vector<LONG>{5, 6}));
  EXPECT_EQ(Read(loaded_, false, 9, stored, values, kOther), E_FAIL);
  EXPECT_EQ(cube_->GetObjectStore().OpenCount(), 0u);
  // With nothing open for this token, closing answers S_FALSE rather than a failure.
  EXPECT_EQ(cube_->CloseObject(loaded_), S_FALSE);
}

TEST_F(CubeObjectStoreTest, AShorterRewriteLeavesNoOldTail) {
  ASSERT_EQ(Write(loaded_, false, 1, {1, 2, 3, 4, 5, 6, 7, 8}), S_OK);
  // Same object and same version, but one int instead of eight. If the old content were only
  // overwritten from the start, the read below would give 9, 2, 3 and so on up to 8.
  ASSERT_EQ(Write(loaded_, false, 1, {9}), S_OK);
  LONG stored = 0;
  std::vector<LONG> values;
  ASSERT_EQ(Read(loaded_, false, 1, stored, values), S_OK);
  EXPECT_EQ(values, std::vector<LONG>{9});
}

TEST_F(CubeObjectStoreTest, OpeningIntoAHolderOfAnotherCubeClosesThatStreamThroughItsCube) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> secondJob = env_.Job(10, 3);
  ZrCOM::ComPtr<CLYRCubeInst> second = env_.LoadedCube(CubeId(2), secondJob.Get(), -3);
  ObjectStreamHolder holder;
  ASSERT_EQ(second->OpenObjectForWrite(second->GetLoadedReportInstanceRaw(), &kObject, 1, &holder), S_OK);
  // The holder still has the stream of the second cube. That stream has to be closed through the
  // second cube, or its store would go on counting the object as open.
  ASSERT_EQ(cube_->OpenObjectForWrite(loaded_, &kObject, 1, &holder), S_OK);
  EXPECT_EQ(second->GetObjectStore().OpenCount(), 0u);
  EXPECT_EQ(holder.owner.Get(), cube_->AsCubeInst());
}

TEST_F(CubeObjectStoreTest, PublishingAndDeletingTheFolders) {
  CubeObjectStore& store = cube_->GetObjectStore();
  EXPECT_EQ(store.PublishObjects(), S_OK);  // neither folder: nothing changes
  ASSERT_EQ(Write(loaded_, false, 1, {1}), S_OK);
  EXPECT_EQ(store.PublishObjects(), S_OK);  // no publishing folder: the current one goes
  EXPECT_FALSE(std::filesystem::exists(Folder(false)));

  ASSERT_EQ(Write(loaded_, false, 1, {1}), S_OK);
  // Version 2 goes to the publishing folder while version 1 is current, so the read below can tell
  // which of the two folders survived.
  ASSERT_EQ(Write(other_.Get(), true, 2, {2}), S_OK);
  EXPECT_EQ(store.PublishObjects(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(Folder(true)));
  LONG stored = 0;
  std::vector<LONG> values;
  ASSERT_EQ(Read(loaded_, false, 2, stored, values), S_OK);
  EXPECT_EQ(values, std::vector<LONG>{2});

  // A closed store refuses writes to both folders with S_FALSE until DeleteObjects opens it again.
  store.CloseStore();
  EXPECT_EQ(Write(loaded_, false, 1, {1}), S_FALSE);
  ASSERT_EQ(Write(other_.Get(), true, 1, {1}), S_FALSE);
  EXPECT_EQ(store.DeleteObjects(), S_OK);  // and the store is open again
  EXPECT_FALSE(std::filesystem::exists(Folder(false)));
  // This time only the publishing folder exists, so the second delete shows that it is removed
  // too, and not just the current one.
  EXPECT_EQ(Write(other_.Get(), true, 1, {1}), S_OK);
  EXPECT_EQ(store.DeleteObjects(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(Folder(true)));
}

}  // namespace
