// What the file layer refuses on this system: links in place of files,
// FIFOs, and following links during tree deletion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_operations.h"
#include "platform/base/message.h"
#include "platform/win32/error_codes.h"
#include "tests/filesystem/filesystem_fixture.h"

namespace {

using filesystem_test::FilesystemTest;
using filesystem_test::ScratchFolder;
namespace fs = std::filesystem;

using PathSafetyTest = FilesystemTest;
using ZrFileSystem::CreateWriteableFile;

// Returns the ID of the thrown message, or 0 when the call went through, so an open that wrongly
// succeeds shows up as a mismatch. Other exception types are not caught here.
uint32_t OpenFailure(const std::function<void()>& open) {
  try {
    open();
  } catch (const ZrBase::Message& failure) {
    return failure.GetID();
  }
  return 0;
}

// The two links cover different damage: following the first could truncate an existing file, and
// following the dangling one could create its target. The error code alone would not reveal
// either, so the targets are checked afterwards.
TEST_F(PathSafetyTest, WriterDoesNotFollowALinkInPlaceOfACubeFile) {
  WriteNative("elsewhere", "not yours");
  fs::create_symlink(scratch_.Native("elsewhere"), scratch_.Native("a.cube"));
  fs::create_symlink(scratch_.Native("nothing-yet"), scratch_.Native("dangling.cube"));
  for (const char16_t* name : {u"a.cube", u"dangling.cube"}) {
    EXPECT_EQ(OpenFailure([&] { CreateWriteableFile(D(name), ZrFileSystem::kCloseEmpties); }),
              ZrWin32::ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_EQ(OpenFailure([&] { ZrFileSystem::CreateReadableFile(D(name)); }), ZrWin32::ERROR_CANT_RESOLVE_FILENAME);
  }
  EXPECT_EQ(ReadNative("elsewhere"), "not yours");
  EXPECT_FALSE(ExistsNative("nothing-yet"));
}

// The FIFO has mode 0600, so its owner may open it and the refusal must come from the file type.
// An ordinary open would wait for the other end, so a regression here may hang instead of failing.
TEST_F(PathSafetyTest, FifoAndFolderAreNotOpened) {
  ASSERT_EQ(::mkfifo(scratch_.Native("fifo").c_str(), 0600), 0);
  fs::create_directories(scratch_.Native("folder"));
  for (const char16_t* name : {u"fifo", u"folder"}) {
    // Neither call may block on the FIFO waiting for a peer.
    EXPECT_EQ(OpenFailure([&] { ZrFileSystem::CreateReadableFile(D(name)); }), ZrWin32::ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFailure([&] { CreateWriteableFile(D(name), ZrFileSystem::kCloseKeeps); }),
              ZrWin32::ERROR_ACCESS_DENIED);
  }
}

TEST_F(PathSafetyTest, NewFilesAreNotWorldReadable) {
  CreateWriteableFile(D(u"new"), ZrFileSystem::kCloseKeeps);
  struct stat info {};
  ASSERT_EQ(::stat(scratch_.Native("new").c_str(), &info), 0);
  // The mask can only be read by setting it, so it is swapped for 0 and restored at once. A mask
  // of 022 leaves 0640, and 077 leaves 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0640u & ~mask);
}

TEST_F(PathSafetyTest, TreeDeletionRemovesLinksNotTheirTargets) {
  // This folder needs a letter of its own: on D: it would repoint the fixture's drive, and its
  // destructor would then clear that mapping.
  ScratchFolder outside(std::filesystem::temp_directory_path().string(), u'O');
  {
    std::ofstream(outside.Native("keep"), std::ios::binary) << "outside";
  }
  fs::create_directories(scratch_.Native("tree/sub"));
  fs::create_directory_symlink(outside.Native(), scratch_.Native("tree/sub/folder-link"));
  fs::create_symlink(outside.Native("keep"), scratch_.Native("tree/file-link"));
  fs::create_directory_symlink(outside.Native(), scratch_.Native("top-link"));

  ZrBase::Message errors;
  EXPECT_TRUE(ZrFileSystem::DeleteDirectoryTree(D(u"tree"), &errors)) << errors.GetFullTextUTF8();
  // ExistsNative looks at the entry itself without following links, so a link left behind would
  // still count as existing.
  EXPECT_FALSE(ExistsNative("tree"));
  // A link given as the folder itself goes too, its target stays.
  EXPECT_TRUE(ZrFileSystem::DeleteDirectoryTree(D(u"top-link"), &errors)) << errors.GetFullTextUTF8();
  EXPECT_FALSE(ExistsNative("top-link"));
  std::ifstream kept(outside.Native("keep"));
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "outside");
}

}  // namespace
