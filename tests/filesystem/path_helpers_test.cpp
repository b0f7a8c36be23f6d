// The lexical path helpers and the directory listing.
#include "CubeServer/filesystem/path_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "CubeServer/filesystem/list_files.h"
#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "tests/filesystem/filesystem_fixture.h"

namespace {

using filesystem_test::FilesystemTest;

// Paths are compared and printed as UTF-8, since a narrow stream cannot show char16_t text and a
// failed check should name the path.
std::string U8(const std::u16string& text) { return ZrBase::WideCharToUTF8(text); }

struct CombineCase {
  const char16_t* base;
  const char16_t* relative;
  const char16_t* expected;
};

TEST(PathHelpersTest, CombinePathWorkedExamples) {
  const CombineCase cases[] = {
      {u"C:\\data\\cubes", u"a.cube", u"C:\\data\\cubes\\a.cube"},
      {u"C:\\data\\cubes\\", u"..\\x", u"C:\\data\\x"},
      {u"C:\\data", u"..\\..\\x", u"C:\\x"},
      {u"C:\\a", u"..", u"C:\\"},
      {u"C:\\data", u"D:/y/./z", u"D:\\y\\z"},
      {u"C:\\data\\cubes", u"\\tmp\\f", u"C:\\tmp\\f"},
      {u"C:\\data\\cubes", u"/tmp/f", u"C:\\tmp\\f"},
      {u"\\\\srv\\share\\dir", u"\\tmp", u"\\\\srv\\share\\tmp"},
      {u"\\\\srv\\share", u"..", u"\\\\srv\\share"},
      {u"\\\\srv\\share\\dir", u"..\\x", u"\\\\srv\\share\\x"},
      {u"C:\\data", u".", u"C:\\data"},
      {u"data\\sub", u"x//y", u"data\\sub\\x\\y"},
      {u"data", u"..", u"."},
      {u"..\\a", u"..\\..\\b", u"..\\..\\b"},
      {u"relative", u"\\x", u"\\x"},
      {u"C:", u"x", u"C:\\x"},
      {u"", u"x", u"x"},
      // The bounds of recursive folder creation: roots are their own parents.
      {u"C:\\", u"..", u"C:\\"},
      {u"\\\\srv\\share\\", u"..", u"\\\\srv\\share"},
  };
  for (const CombineCase& c : cases) {
    EXPECT_EQ(U8(ZrFileSystem::CombinePath(c.base, c.relative)), U8(c.expected))
        << "base " << U8(c.base) << ", relative " << U8(c.relative);
  }
}

// Absolute means a letter, a colon and a separator of either kind, or two leading backslashes. C:
// and C:x lack the separator, and two forward slashes do not count as a share here.
TEST(PathHelpersTest, IsAbsolutePath) {
  for (const char16_t* path : {u"C:\\x", u"c:/x", u"\\\\srv\\s"}) {
    EXPECT_TRUE(ZrFileSystem::IsAbsolutePath(path)) << U8(path);
  }
  for (const char16_t* path : {u"//srv/s", u"C:", u"C:x", u"\\x", u"1:\\x", u""}) {
    EXPECT_FALSE(ZrFileSystem::IsAbsolutePath(path)) << U8(path);
  }
}

// The split works on the text alone: separators stay as written, wildcards pass through, and a
// name without a folder gets "." rather than an empty directory.
TEST(PathHelpersTest, FileAndDirectoryNames) {
  struct NameCase {
    const char16_t* path;
    const char16_t* file;
    const char16_t* directory;
  };
  const NameCase cases[] = {
      {u"C:\\a\\b.cube", u"b.cube", u"C:\\a"},
      {u"b.cube", u"b.cube", u"."},
      {u"C:/a/b.cube", u"b.cube", u"C:/a"},
      // Mixed separators split at the last one of either kind.
      {u"C:\\d/x\\f*", u"f*", u"C:\\d/x"},
      {u"C:\\d\\x/f*", u"f*", u"C:\\d\\x"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(U8(ZrFileSystem::GetFileName(c.path)), U8(c.file)) << U8(c.path);
    EXPECT_EQ(U8(ZrFileSystem::GetDirectoryName(c.path)), U8(c.directory)) << U8(c.path);
  }
}

class ListFilesTest : public FilesystemTest {
 protected:
  std::vector<std::string> List(const std::u16string& pattern) {
    std::vector<std::string> names;
    // The result is held in a local so that it lasts through the loop; an owner that was only a
    // temporary in the loop header could be gone before the first name is read.
    const auto listed = ZrFileSystem::ListFiles(pattern);
    for (const std::u16string& name : *listed) names.push_back(U8(name));
    return names;
  }
};

TEST_F(ListFilesTest, Cases) {
  std::filesystem::create_directories(scratch_.Native("empty"));
  std::filesystem::create_directories(scratch_.Native("d/sub"));
  WriteNative("d/f1", "1");
  WriteNative("d/B.CUBE", "2");
  WriteNative("d/a_info.cube", "3");
  // Both this name and co:lon are legal natively, but a module path reads '\' as a separator and
  // may not hold ':' inside a name, so neither could be addressed once listed.
  WriteNative("d/back\\slash", "4");
  WriteNative("d/co:lon", "5");
  WriteNative("d/[x]", "6");

  struct ListCase {
    std::u16string pattern;
    std::vector<std::string> expected;
  };
  const std::string d = U8(D(u"d"));
  // Matching ignores case, so *.cube finds B.CUBE, but sorting goes by character code: B, [, a, f,
  // s. Brackets are literal, and results use '\' even where the pattern had '/'. A run of stars
  // equals one star; a matcher that backtracks over each of them could take very long on the names
  // that do not match.
  const ListCase cases[] = {
      {D(u"empty\\*"), {}},
      {D(u"d\\*.none"), {}},
      // Sorted; never "." or ".."; names with '\' or ':' are skipped.
      {D(u"d\\*"), {d + "\\B.CUBE", d + "\\[x]", d + "\\a_info.cube", d + "\\f1", d + "\\sub"}},
      {D(u"d/*.cube"), {d + "\\B.CUBE", d + "\\a_info.cube"}},
      {D(u"d\\?1"), {d + "\\f1"}},
      {D(u"d\\[x]"), {d + "\\[x]"}},
      {D(u"d\\********************************_info.cube"), {d + "\\a_info.cube"}},
  };
  for (const ListCase& c : cases) EXPECT_EQ(List(c.pattern), c.expected) << U8(c.pattern);
}

TEST_F(ListFilesTest, BareNamesWithoutSeparator) {
  WriteNative("only", "x");
  // The working directory belongs to the whole process, so it is put back before the check and
  // before the scratch folder is deleted.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch_.Native());
  const std::vector<std::string> names = List(u"o*");
  std::filesystem::current_path(previous);
  EXPECT_EQ(names, std::vector<std::string>{"only"});
}

// A missing folder is an error, unlike an existing folder without matches, which gives an empty
// list.
TEST_F(ListFilesTest, MissingFolderThrowsPathNotFound) {
  try {
    ZrFileSystem::ListFiles(D(u"missing\\*"));
    FAIL() << "no exception";
  } catch (const ZrBase::Message& failure) {
    EXPECT_EQ(failure.GetID(), ZrWin32::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(failure.GetDomain(), ZrBase::MESSAGE_DOMAIN_UNKNOWN);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the rest of the text free.
    EXPECT_EQ(U8(failure.GetText()).rfind("Unable to find file\n", 0), 0u) << U8(failure.GetText());
  }
}

TEST_F(ListFilesTest, AttributeTests) {
  std::filesystem::create_directories(scratch_.Native("dir"));
  WriteNative("file", "x");
  EXPECT_TRUE(ZrFileSystem::IsDirectory(D(u"dir")));
  EXPECT_FALSE(ZrFileSystem::IsFile(D(u"dir")));
  EXPECT_TRUE(ZrFileSystem::IsFile(D(u"file")));
  EXPECT_TRUE(ZrFileSystem::IsWritable(D(u"dir")));
  // The queries answer false instead of throwing for an absent name, a drive without a root and a
  // path form that the path map refuses.
  for (const std::u16string& missing : {D(u"missing"), std::u16string(u"Q:\\unmapped"), std::u16string(u"\\\\?\\C:\\x")}) {
    EXPECT_FALSE(ZrFileSystem::Exists(missing)) << U8(missing);
    EXPECT_FALSE(ZrFileSystem::IsWritable(missing)) << U8(missing);
  }
}

}  // namespace
