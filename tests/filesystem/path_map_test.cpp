// Where module paths land on this system.
#include "platform/win32/path_map.h"

#include <gtest/gtest.h>

#include "CubeServer/filesystem/path_helpers.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"

namespace {

std::string U8(std::u16string_view text) { return ZrBase::WideCharToUTF8(text); }

// The map is shared by the whole process, so it is reset on both sides of each test. The
// lower-case letter and the trailing slash are deliberate input: E:\cubes\f must still become
// /srv/e/cubes/f, with one slash at the joint.
class PathMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrWin32::ResetPathMap();
    ASSERT_TRUE(ZrWin32::SetDriveRoot(u'e', "/srv/e/"));
    ASSERT_TRUE(ZrWin32::SetUncRoot("/net"));
  }
  void TearDown() override { ZrWin32::ResetPathMap(); }
};

// After a reset C: stands for "/", which is why /var/cubes/f maps to itself. For a share, the root
// is server plus share: in //node/share/../../x both ".." are dropped there, leaving
// /net/node/share/x. A relative path has no root, so its leading ".." survives.
TEST_F(PathMapTest, MapsDrivesSharesAndSeparators) {
  struct Case {
    std::u16string_view path;
    const char* native;
  };
  const Case cases[] = {
      {u"C:\\", "/"},
      {u"C:\\data\\a.cube", "/data/a.cube"},
      {u"c:/data//x/./y", "/data/x/y"},
      {u"E:\\cubes\\f", "/srv/e/cubes/f"},
      {u"E:\\", "/srv/e"},
      {u"E:\\..\\..\\etc", "/srv/e/etc"},  // ".." never climbs above the root
      {u"\\\\node\\share\\rest\\f", "/net/node/share/rest/f"},
      {u"//node/share/../../x", "/net/node/share/x"},
      {u"\\tmp\\f", "/tmp/f"},  // root-relative: drive C:
      {u"/var/cubes/f", "/var/cubes/f"},
      {u"rel\\x\\..\\y", "rel/y"},
      {u"..\\up", "../up"},
      {u"C:\\d\\", "/d/"},
  };
  for (const Case& c : cases) {
    std::string native;
    EXPECT_EQ(ZrWin32::ToNativePath(c.path, native), ZrWin32::ERROR_SUCCESS) << U8(c.path);
    EXPECT_EQ(native, c.native) << U8(c.path);
  }
}

// A malformed name and a well-formed one without a target get different codes. Server and share
// must be real names: a ".." in either place would otherwise become a step out of /net, as in
// /net/../share/x.
TEST_F(PathMapTest, RefusesUnsafeForms) {
  struct Case {
    std::u16string_view path;
    uint32_t error;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal. Built from a plain pointer, the view would end
  // at the NUL and test the valid path C:\a instead.
  const Case cases[] = {
      {u"C:\\a\0b"sv, ZrWin32::ERROR_INVALID_NAME},
      {u"\\\\?\\C:\\x", ZrWin32::ERROR_INVALID_NAME},
      {u"\\\\.\\pipe\\x", ZrWin32::ERROR_INVALID_NAME},
      {u"\\\\..\\share\\x", ZrWin32::ERROR_INVALID_NAME},
      {u"\\\\node\\..\\x", ZrWin32::ERROR_INVALID_NAME},
      {u"\\\\node\\.\\x", ZrWin32::ERROR_INVALID_NAME},
      {u"\\\\\\share\\x", ZrWin32::ERROR_INVALID_NAME},
      {u"\\\\node", ZrWin32::ERROR_INVALID_NAME},
      {u"\\\\node\\\\x", ZrWin32::ERROR_INVALID_NAME},
      {u"C:x", ZrWin32::ERROR_INVALID_NAME},
      {u"C:\\a:b", ZrWin32::ERROR_INVALID_NAME},
      {u"Q:\\x", ZrWin32::ERROR_PATH_NOT_FOUND},
      {u"", ZrWin32::ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::string native;
    EXPECT_EQ(ZrWin32::ToNativePath(c.path, native), c.error) << U8(c.path);
  }
  // The same shape of path maps while a share root is set, so the error comes from the missing
  // root and not from the name.
  ZrWin32::SetUncRoot("");
  std::string native;
  EXPECT_EQ(ZrWin32::ToNativePath(u"\\\\node\\share\\x", native), ZrWin32::ERROR_BAD_NETPATH);
}

TEST_F(PathMapTest, NativePathsMapBack) {
  std::u16string path;
  ASSERT_EQ(ZrWin32::ToModulePath("/work/main", path), ZrWin32::ERROR_SUCCESS);
  EXPECT_EQ(U8(path), "C:\\work\\main");
  ASSERT_EQ(ZrWin32::ToModulePath("/", path), ZrWin32::ERROR_SUCCESS);
  EXPECT_EQ(U8(path), "C:\\");
  // The backslash is part of one native name here, but would read as a separator in a module path,
  // so there is no faithful answer.
  EXPECT_EQ(ZrWin32::ToModulePath("/a\\b", path), ZrWin32::ERROR_INVALID_NAME);

  // With C: at "/" each absolute native path has a place on that drive. Taking C: away lets the E:
  // and share roots show, and leaves /elsewhere with no root at all.
  ZrWin32::SetDriveRoot(u'C', "");
  ASSERT_EQ(ZrWin32::ToModulePath("/srv/e/x", path), ZrWin32::ERROR_SUCCESS);
  EXPECT_EQ(U8(path), "E:\\x");
  ASSERT_EQ(ZrWin32::ToModulePath("/net/node/share/f", path), ZrWin32::ERROR_SUCCESS);
  EXPECT_EQ(U8(path), "\\\\node\\share\\f");
  EXPECT_EQ(ZrWin32::ToModulePath("/elsewhere", path), ZrWin32::ERROR_PATH_NOT_FOUND);
}

TEST_F(PathMapTest, PosixSettingCombinesToDriveCAndMapsToItself) {
  // The working directory reads as C:\..., so an absolute POSIX path from a
  // setting lands on C: and maps back to the same native path.
  const std::u16string absolute = ZrFileSystem::GetAbsolute(u"/var/lib/cubes/a.cube");
  EXPECT_EQ(U8(absolute), "C:\\var\\lib\\cubes\\a.cube");
  std::string native;
  // The way back is exact because C: is rooted at "/": dropping the drive and turning the
  // separators round restores the setting.
  ASSERT_EQ(ZrWin32::ToNativePath(absolute, native), ZrWin32::ERROR_SUCCESS);
  EXPECT_EQ(native, "/var/lib/cubes/a.cube");
}

}  // namespace
