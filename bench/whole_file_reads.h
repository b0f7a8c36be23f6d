// The benchmarks' files: the working folder a program makes and works in,
// and the plain reading that restore and join benchmarks measure the module
// beside (every file of a folder that a predicate picks, read whole with
// open/read/close into one buffer).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace BenchSupport {

// A new folder `program`_XXXXXX in `base`, made the current folder, with the
// module's registry file in it; empty (and said why) when it cannot be made.
inline std::filesystem::path EnterWorkingFolder(const std::string& base, const std::string& program) {
  std::string pattern = (std::filesystem::path(base) / (program + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
    std::fprintf(stderr, "%s: no working folder in %s\n", program.c_str(), base.c_str());
    return {};
  }
  std::printf("working folder: %s\n", pattern.c_str());
  const std::filesystem::path root = pattern;
  setenv("CUBESERVER_REGISTRY", (root / "registry.ini").c_str(), 1);
  return root;
}

// Whether a file name ends with `tail`.
inline bool NameEndsWith(const std::string& name, const std::string& tail) {
  return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads every regular file of `folder` whose name `wanted` picks; their count.
inline size_t ReadFilesWhole(const std::filesystem::path& folder, const std::function<bool(const std::string&)>& wanted) {
  size_t files = 0;
  std::vector<char> buffer(1 << 16);
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || !wanted(entry.path().filename().string())) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    fstat(fd, &info);
    if (static_cast<size_t>(info.st_size) > buffer.size()) buffer.resize(static_cast<size_t>(info.st_size));
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
    ++files;
  }
  return files;
}

}  // namespace BenchSupport
