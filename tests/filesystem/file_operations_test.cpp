// Copy, move, delete, size and folders by path.
#include "CubeServer/filesystem/file_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/io_observer.h"
#include "platform/win32/path_map.h"
#include "tests/filesystem/filesystem_fixture.h"

namespace {

using filesystem_test::FilesystemTest;
using filesystem_test::ScratchFolder;
namespace fs = std::filesystem;

// The tests call the operations by path and then inspect the native scratch folder, so they check
// what is left behind as well as the result. Copying, moving and creating report failure by
// throwing a Message, while the deletions return false and fill an optional error object.
// Deletions work with a .staging folder in the scratch folder, which must be empty afterwards. An
// observer counts the transfers of a copy and can make a chosen write fail.
std::string U8(std::u16string_view text) { return ZrBase::WideCharToUTF8(text); }

class CountingObserver : public ZrWin32::IoObserver {
 public:
  // A write is recorded before the comparison, so failWriteAt counts from 1, the failing write is
  // in the list too, and 0 never matches.
  ZrWin32::IoOutcome OnTransfer(ZrWin32::IoCall call, uint64_t requested) override {
    if (call == ZrWin32::IoCall::Read) {
      ++reads;
      return {};
    }
    writes.push_back(requested);
    return writes.size() == failWriteAt ? ZrWin32::IoOutcome{ZrWin32::ERROR_DISK_FULL} : ZrWin32::IoOutcome{};
  }
  size_t reads = 0;
  std::vector<uint64_t> writes;
  size_t failWriteAt = 0;
};

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to make them comparable with
  // a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// The causes' ids along a message's chain of WrapBy.
uint32_t CauseId(const ZrBase::Message& message) {
  // Looks at the direct cause and gives 0 when there is none.
  return message.GetCause() != nullptr ? message.GetCause()->GetID() : 0;
}

using FileOperationsTest = FilesystemTest;

// A read that returns less than 16384 bytes ends the copy. 40000 bytes take three reads, the last
// one bringing 7232. Exactly 16384 bytes need a second read that finds nothing, and an empty
// source needs one read and no write.
TEST_F(FileOperationsTest, CopyMovesSixteenKilobyteBlocks) {
  struct Case {
    size_t size;
    size_t reads;
    std::vector<uint64_t> writes;
  };
  const Case cases[] = {
      {0, 1, {}},
      {16384, 2, {16384}},
      {40000, 3, {16384, 16384, 7232}},
  };
  for (const Case& c : cases) {
    std::string content(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 23);
    WriteNative("source", content);
    // The old target is longer than the empty source of the first case, so leftover bytes would
    // show.
    WriteNative("target", "old, longer content that must go entirely");
    CountingObserver observer;
    {
      ZrWin32::ScopedIoObserver installed(observer);
      ZrFileSystem::CopyFile(D(u"source"), D(u"target"));
    }
    EXPECT_EQ(observer.reads, c.reads) << c.size;
    EXPECT_EQ(observer.writes, c.writes) << c.size;
    EXPECT_EQ(ReadNative("target"), content) << c.size;
  }
  // The source and the target are the sole entries, so no temporary file has survived the copies.
  EXPECT_EQ(Entries(scratch_.Native()), (std::vector<std::string>{"source", "target"}));
}

TEST_F(FileOperationsTest, FailedCopyKeepsTheOldTargetAndLeavesNoPartialFile) {
  WriteNative("source", std::string(40000, 's'));
  WriteNative("target", "old target");
  CountingObserver observer;
  // 40000 bytes take three writes. Failing the second one stops the copy after 16384 bytes, when
  // it has begun but is not complete.
  observer.failWriteAt = 2;
  {
    ZrWin32::ScopedIoObserver installed(observer);
    try {
      ZrFileSystem::CopyFile(D(u"source"), D(u"target"));
      FAIL() << "no exception";
    } catch (const ZrBase::Message& failure) {
      EXPECT_EQ(failure.GetID(), ZrWin32::ERROR_DISK_FULL);
      EXPECT_EQ(U8(failure.GetText()).rfind("ZrFileSystem::File::Write: Failed.\n", 0), 0u);
    }
  }
  // The old content must survive a copy that broke off halfway, so the target may not be
  // overwritten before the new content is complete.
  EXPECT_EQ(ReadNative("target"), "old target");
  EXPECT_EQ(Entries(scratch_.Native()), (std::vector<std::string>{"source", "target"}));
}

TEST_F(FileOperationsTest, CopyOntoItselfUnderAnotherSpellingCopiesNothing) {
  WriteNative("f", "precious");
  fs::create_hard_link(scratch_.Native("f"), scratch_.Native("hard"));
  ASSERT_TRUE(ZrWin32::SetDriveRoot(u'E', scratch_.Native()));
  // Three ways to reach the same file: another drive letter with the same root, a detour through a
  // folder that does not exist, and a hard link. The detour needs the .. resolved within the path,
  // and the hard link can be recognised only by the file's identity, since its name really is
  // different.
  for (const char16_t* other : {u"E:\\f", u"D:\\sub\\..\\f", u"D:/hard"}) {
    ZrFileSystem::CopyFile(D(u"f"), other);
    EXPECT_EQ(ReadNative("f"), "precious") << U8(other);
  }
  ZrWin32::SetDriveRoot(u'E', "");
  EXPECT_EQ(Entries(scratch_.Native()), (std::vector<std::string>{"f", "hard"}));
}

TEST_F(FileOperationsTest, CopyOfAMissingSourceNamesTheOpen) {
  try {
    ZrFileSystem::CopyFile(D(u"missing"), D(u"target"));
    FAIL() << "no exception";
  } catch (const ZrBase::Message& failure) {
    EXPECT_EQ(failure.GetID(), ZrWin32::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(U8(failure.GetText()).rfind("ZrFileSystem::File::OpenDescriptor: ::CreateFileW failed for '" +
                                              U8(D(u"missing")) + "'.\n",
                                          0),
              0u);
  }
  // A source that cannot be opened must not leave an empty target.
  EXPECT_FALSE(ExistsNative("target"));
}

TEST_F(FileOperationsTest, MoveReplacesFilesButNeverFolders) {
  WriteNative("a", "new");
  WriteNative("b", "old");
  ZrFileSystem::MoveFile(D(u"a"), D(u"b"));
  EXPECT_FALSE(ExistsNative("a"));
  EXPECT_EQ(ReadNative("b"), "new");

  fs::create_directories(scratch_.Native("dir1/inner"));
  // dir2 is empty on purpose: a POSIX rename would replace an empty folder, but MoveFile must
  // refuse it with access denied and leave dir1 with its content in place.
  fs::create_directories(scratch_.Native("dir2"));
  try {
    ZrFileSystem::MoveFile(D(u"dir1"), D(u"dir2"));
    FAIL() << "no exception";
  } catch (const ZrBase::Message& failure) {
    EXPECT_EQ(failure.GetDomain(), ZrBase::MESSAGE_DOMAIN_SERVER);
    EXPECT_EQ(failure.GetID(), 0x12345678u);
    EXPECT_EQ(U8(failure.GetText()), "Failed to move file '" + U8(D(u"dir1")) + "' to '" + U8(D(u"dir2")) + "'.");
    EXPECT_EQ(CauseId(failure), ZrWin32::ERROR_ACCESS_DENIED);
  }
  EXPECT_TRUE(ExistsNative("dir1/inner"));
  // Moving a folder to a free name works and takes the content along.
  ZrFileSystem::MoveFile(D(u"dir1"), D(u"dir3"));
  EXPECT_TRUE(ExistsNative("dir3/inner"));
}

// A second scratch folder on another file system, or nothing.
std::optional<std::string> OtherFileSystem(const std::string& than) {
  struct stat here {};
  struct stat there {};
  // Differing device numbers prove that the two folders are on different file systems. If a stat
  // fails, the numbers are equal or the folder is not writable, there is no result and the caller
  // skips its test.
  if (::stat(than.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return std::nullopt;
  if (here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0) return std::nullopt;
  return std::string("/dev/shm");
}

TEST_F(FileOperationsTest, MoveAndDeleteAcrossFileSystems) {
  const std::optional<std::string> other = OtherFileSystem(scratch_.Native());
  if (!other) GTEST_SKIP() << "no second file system to move to";
  ScratchFolder far(*other, u'S');
  const std::string content(300000, 'm');
  {
    std::ofstream(far.Native("file"), std::ios::binary) << content;
  }
  WriteNative("target", "old");
  // A rename cannot cross file systems, so the content has to be copied and the source removed.
  // The checks below want the full 300000 bytes in the target and nothing left in the far folder.
  ZrFileSystem::MoveFile(far.Module(u"file"), D(u"target"));
  EXPECT_EQ(ReadNative("target"), content);
  EXPECT_TRUE(Entries(far.Native()).empty());
  EXPECT_EQ(Entries(scratch_.Native()), (std::vector<std::string>{"target"}));

  // Deleting a file on the other file system never copies it into the
  // staging folder: it is removed where it is.
  { std::ofstream(far.Native("doomed"), std::ios::binary) << content; }
  ZrBase::Message errors;
  EXPECT_TRUE(ZrFileSystem::DeleteFile(far.Module(u"doomed"), &errors));
  EXPECT_TRUE(errors.IsEmpty()) << errors.GetFullTextUTF8();
  EXPECT_TRUE(Entries(far.Native()).empty());
  EXPECT_TRUE(Entries(scratch_.Native(".staging")).empty());
}

// Two steps fail for a missing file, the move and the deletion. Both messages reach the caller in
// one object: the deletion failure is the message itself and the move failure is its single
// collected entry, each with file not found as the cause.
TEST_F(FileOperationsTest, DeleteOfAMissingFileCollectsBothFailures) {
  ZrBase::Message errors;
  EXPECT_FALSE(ZrFileSystem::DeleteFile(D(u"missing"), &errors));
  // The collection: the deletion failure first, then the move failure.
  EXPECT_EQ(U8(errors.GetText()), "Failed to delete file '" + U8(D(u"missing")) + "'.");
  EXPECT_EQ(CauseId(errors), ZrWin32::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(errors.GetCollected().size(), 1u);
  const ZrBase::Message& move = errors.GetCollected()[0];
  EXPECT_EQ(U8(move.GetText()).rfind("Failed to move file '" + U8(D(u"missing")) + "' to '", 0), 0u);
  EXPECT_EQ(CauseId(move), ZrWin32::ERROR_FILE_NOT_FOUND);

  // The error object is optional; with a null pointer the return value alone tells of the failure.
  EXPECT_FALSE(ZrFileSystem::DeleteFile(D(u"missing"), nullptr));
}

TEST_F(FileOperationsTest, DeleteFreesTheNameOfAnOpenFileAndLeavesNothingBehind) {
  WriteNative("open", "data");
  // The reader stays open during the deletion, yet the name must be free as soon as DeleteFile
  // returns.
  auto reader = ZrFileSystem::CreateReadableFile(D(u"open"));
  ZrBase::Message errors;
  EXPECT_TRUE(ZrFileSystem::DeleteFile(D(u"open"), &errors));
  EXPECT_TRUE(errors.IsEmpty());
  EXPECT_FALSE(ExistsNative("open"));
  EXPECT_TRUE(Entries(scratch_.Native(".staging")).empty());
  struct stat info {};
  ASSERT_EQ(::stat(scratch_.Native(".staging").c_str(), &info), 0);
  // The staging folder itself remains after the deletion, and only its owner may enter it.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder is not a file: it stays where it is.
  fs::create_directories(scratch_.Native("folder"));
  EXPECT_FALSE(ZrFileSystem::DeleteFile(D(u"folder"), nullptr));
  EXPECT_TRUE(ExistsNative("folder"));
}

TEST_F(FileOperationsTest, SizeKeepsTheLowThirtyTwoBits) {
  // 5 GiB is 4 GiB plus 1 GiB, and the 4 GiB lie above the low 32 bits. GetFileSize therefore
  // gives 2^30 + 10 = 1073741834, while the file object's GetSize gives the full size.
  const uint64_t size = (5ull << 30) + 10;
  {
    // Creates the empty file, because resize_file needs an existing one.
    std::ofstream(scratch_.Native("huge"), std::ios::binary);
  }
  fs::resize_file(scratch_.Native("huge"), size);  // sparse
  EXPECT_EQ(ZrFileSystem::GetFileSize(D(u"huge")), (1u << 30) + 10);
  auto reader = ZrFileSystem::CreateReadableFile(D(u"huge"));
  EXPECT_EQ(reader->GetSize(), static_cast<int64_t>(size));
  EXPECT_THROW(ZrFileSystem::GetFileSize(D(u"missing")), ZrBase::Message);
}

TEST_F(FileOperationsTest, CreateDirectory) {
  ZrFileSystem::CreateDirectory(D(u"a"), false);
  try {
    ZrFileSystem::CreateDirectory(D(u"a"), false);
    FAIL() << "no exception";
  } catch (const ZrBase::Message& failure) {
    EXPECT_EQ(U8(failure.GetText()), "Failed to create directory '" + U8(D(u"a")) + "'.");
    EXPECT_EQ(CauseId(failure), ZrWin32::ERROR_ALREADY_EXISTS);
  }
  ZrFileSystem::CreateDirectory(D(u"a\\b\\c"), true);
  EXPECT_TRUE(ZrFileSystem::IsDirectory(D(u"a\\b\\c")));
  EXPECT_THROW(ZrFileSystem::CreateDirectory(D(u"a\\b\\c"), true), ZrBase::Message);  // the leaf must be new
  // Without the recursive flag a missing parent is an error and is not created.
  EXPECT_THROW(ZrFileSystem::CreateDirectory(D(u"x\\y"), false), ZrBase::Message);
  struct stat info {};
  ASSERT_EQ(::stat(scratch_.Native("a/b").c_str(), &info), 0);
  // The umask can be read only by setting it, so it is set to 0 for a moment and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // a/b was made on the way to a/b/c, so parents created by the recursive call get the mode 0750
  // less the umask as well. With a umask of 077 that is 0700.
  EXPECT_EQ(info.st_mode & 0777, 0750u & ~mask);
}

TEST_F(FileOperationsTest, DeleteDirectoryTree) {
  fs::create_directories(scratch_.Native("tree/one/two"));
  WriteNative("tree/f", "1");
  WriteNative("tree/one/g", "2");
  WriteNative("tree/one/two/h", "3");
  ZrBase::Message errors;
  EXPECT_TRUE(ZrFileSystem::DeleteDirectoryTree(D(u"tree"), &errors));
  EXPECT_TRUE(errors.IsEmpty()) << errors.GetFullTextUTF8();
  EXPECT_FALSE(ExistsNative("tree"));
  EXPECT_TRUE(Entries(scratch_.Native(".staging")).empty());

  // The tree is gone by now, so the second call must fail. The error object was still empty, so
  // what it holds afterwards comes from this call.
  EXPECT_FALSE(ZrFileSystem::DeleteDirectoryTree(D(u"tree"), &errors));
  EXPECT_EQ(U8(errors.GetText()), "Failed to delete directory '" + U8(D(u"tree")) + "'.");
  ASSERT_NE(errors.GetCause(), nullptr);
  EXPECT_EQ(errors.GetCause()->GetID(), ZrWin32::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(U8(errors.GetCause()->GetText()).rfind("Unable to find file\n", 0), 0u);
}

TEST_F(FileOperationsTest, WorkingDirectoryOfAnyLength) {
  // 600 characters are well beyond the 260 of the Windows MAX_PATH, so a buffer of that size would
  // not hold the result.
  std::string deep = scratch_.Native();
  while (deep.size() < 600) deep += "/a-rather-long-folder-name";
  fs::create_directories(deep);
  const fs::path previous = fs::current_path();
  fs::current_path(deep);
  const std::u16string cwd = ZrFileSystem::GetCurrentWorkingDirectory();
  // The working directory belongs to the whole process, so it is restored before the assertions,
  // which could leave the test early.
  fs::current_path(previous);
  std::string native;
  ASSERT_EQ(ZrWin32::ToNativePath(cwd, native), ZrWin32::ERROR_SUCCESS);
  // The system reports the working directory with symbolic links resolved, so the expected path
  // goes through canonical; otherwise a scratch folder below a link would not match.
  EXPECT_EQ(fs::path(native), fs::canonical(deep));
}

}  // namespace
