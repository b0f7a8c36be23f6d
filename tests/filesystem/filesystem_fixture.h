// A scratch folder for file-layer tests, reachable from module paths as
// drive D: (D:\ = the folder), with the deletion staging folder inside it.
// Native helpers set up and inspect files behind the module's back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/utf.h"
#include "platform/win32/path_map.h"

namespace filesystem_test {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& under = std::filesystem::temp_directory_path().string(),
                         char16_t drive = u'D') {
    std::string pattern = under + "/fs-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + under);
    root_ = pattern;
    drive_ = drive;
    ZrWin32::SetDriveRoot(drive_, root_);
  }
  ~ScratchFolder() {
    ZrWin32::SetDriveRoot(drive_, "");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Native path of a relative name ("a/b").
  std::string Native(const std::string& relative = "") const { return relative.empty() ? root_ : root_ + "/" + relative; }
  // Module path of a relative name written with '\' ("a\\b").
  std::u16string Module(const std::u16string& relative = u"") const {
    return std::u16string{drive_, u':', u'\\'} + relative;
  }

 private:
  std::string root_;
  char16_t drive_;
};

// The scratch folder on D: with CUBESERVER_TEMP pointing at a staging folder
// inside it, so deletions stay on one file system.
class FilesystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("CUBESERVER_TEMP");
    if (previous != nullptr) savedTemp_ = previous;
    hadTemp_ = previous != nullptr;
    ::setenv("CUBESERVER_TEMP", scratch_.Native(".staging").c_str(), 1);
  }
  void TearDown() override {
    if (hadTemp_) {
      ::setenv("CUBESERVER_TEMP", savedTemp_.c_str(), 1);
    } else {
      ::unsetenv("CUBESERVER_TEMP");
    }
  }

  void WriteNative(const std::string& relative, const std::string& content) const {
    std::ofstream out(scratch_.Native(relative), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << relative;
  }
  std::string ReadNative(const std::string& relative) const {
    std::ifstream in(scratch_.Native(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool ExistsNative(const std::string& relative) const {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(scratch_.Native(relative), ignored));
  }
  std::u16string D(const std::u16string& relative = u"") const { return scratch_.Module(relative); }

  ScratchFolder scratch_;

 private:
  std::string savedTemp_;
  bool hadTemp_ = false;
};

}  // namespace filesystem_test
