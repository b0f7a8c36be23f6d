// Damaged files of a project folder, one at a time, in a fresh copy of the
// folder: each start after the damage serves every view whose cube is still
// readable, names the damaged file in an Error record, leaves the damaged
// file as it found it and changes no other cube's files; the start after the
// original file was put back serves every view again.
//
// Every run is a child process (see restart_test.cpp), so that each start
// begins with nothing of the previous one in memory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "host/main_job_catalog.h"
#include "tests/support/component_temp_folder.h"
#include "tests/support/integration_project.h"

namespace {

namespace fs = std::filesystem;

constexpr CubeHost::JobSize kJob{.cubes = 3, .rows = 500};
constexpr int kAllViews = 9;  // 3 cubes, 3 users

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// The folder holding the index files beneath `folder`.
fs::path IndexFolder(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == "CubePool0.idx") return entry.path().parent_path();
  }
  return {};
}

// Runs `body` in a child with its standard error going to `log`; its exit
// status, or 128 + the signal.
template <class Body>
int RunInChild(const fs::path& log, Body&& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Publishes the job's cubes, records the reports beside the folder and shuts
// down: 0 when all of it succeeded.
int Publish(const fs::path& folder) {
  IntegrationTest::Project project(folder);
  if (!project.Start()) return 1;
  const auto users = CubeHost::MainJobUsers();
  std::vector<CubeHost::CubeReport> reports;
  if (!CubeHost::ExecuteCubeReports(project.Process(), project.Host(), kJob, users, reports, [](const std::string&) {})) {
    return 2;
  }
  std::string error;
  if (!CubeHost::WriteCatalog((folder / CubeHost::kCatalogFileName).string(), reports, error)) return 3;
  return project.Stop() ? 0 : 4;
}

// Starts over the folder, serves every view once and shuts down: the number
// of views served, or 100 + a failure.
int ServeAll(const fs::path& folder) {
  std::vector<CubeHost::CubeReport> reports;
  std::string error;
  if (!CubeHost::ReadCatalog((folder / CubeHost::kCatalogFileName).string(), reports, error)) return 101;
  IntegrationTest::Project project(folder);
  if (!project.Start([&](CubeHost::Host& host) { CubeHost::RegisterDefinitions(host, reports); })) return 102;
  const auto users = CubeHost::MainJobUsers();
  const CubeHost::ViewsServed views =
      CubeHost::ServeViews(project.Process(), project.Host(), users, reports, 0, [](const std::string&) {});
  if (!project.Stop()) return 103;
  return static_cast<int>(views.served);
}

enum class Target { kPoolBucket, kLookupBucket, kPoolMaster, kLookupMaster, kCubeFile, kCubeInfoFile };
enum class Damage { kEmpty, kHalf, kFlippedByte, kRandom, kLink, kFolder };

const char* NameOf(Damage damage) {
  switch (damage) {
    case Damage::kEmpty: return "cut to 0";
    case Damage::kHalf: return "cut in half";
    case Damage::kFlippedByte: return "flipped byte";
    case Damage::kRandom: return "random bytes";
    case Damage::kLink: return "link";
    case Damage::kFolder: return "folder";
  }
  return "?";
}

// The file of the target kind in the index folder (the first by name).
fs::path TargetFile(const fs::path& index, Target target) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(index)) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  const auto first = [&](auto&& fits) -> fs::path {
    for (const fs::path& path : names) {
      if (fits(path.filename().string())) return path;
    }
    return {};
  };
  const auto bucket = [](const std::string& name, const std::string& prefix) {
    return name.rfind(prefix, 0) == 0 && name != prefix + "0.idx" && name.size() > prefix.size() + 4 &&
           name.substr(name.size() - 4) == ".idx";
  };
  const auto ends = [](const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  switch (target) {
    case Target::kPoolBucket: return first([&](const std::string& n) { return bucket(n, "CubePool"); });
    case Target::kLookupBucket: return first([&](const std::string& n) { return bucket(n, "CubeLKUP"); });
    case Target::kPoolMaster: return index / "CubePool0.idx";
    case Target::kLookupMaster: return index / "CubeLKUP0.idx";
    case Target::kCubeFile:
      return first([&](const std::string& n) { return ends(n, ".cube") && !ends(n, "_info.cube"); });
    case Target::kCubeInfoFile: return first([&](const std::string& n) { return ends(n, "_info.cube"); });
  }
  return {};
}

void Apply(Damage damage, const fs::path& file, const fs::path& linkTarget) {
  const std::string original = ReadAll(file);
  std::string damaged = original;
  switch (damage) {
    case Damage::kEmpty: damaged.clear(); break;
    case Damage::kHalf: damaged.resize(original.size() / 2); break;
    case Damage::kFlippedByte: damaged[damaged.size() / 2] ^= 0x10; break;
    case Damage::kRandom: {
      std::mt19937 random(7);
      for (char& c : damaged) c = static_cast<char>(random());
      break;
    }
    case Damage::kLink:
      WriteAll(linkTarget, original);
      fs::remove(file);
      fs::create_symlink(linkTarget, file);
      return;
    case Damage::kFolder:
      fs::remove(file);
      fs::create_directory(file);
      return;
  }
  WriteAll(file, damaged);
}

// The cube and cube-info files of the folder, with the contents of the cube
// files (an info file changes with its cube's hits).
std::map<std::string, std::string> CubeFiles(const fs::path& index) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(index)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.size() <= 5 || name.substr(name.size() - 5) != ".cube") continue;
    const bool info = name.size() > 10 && name.substr(name.size() - 10) == "_info.cube";
    files[name] = info ? std::string() : ReadAll(entry.path());
  }
  return files;
}

// What stands at `path`: a link's target, a folder, or a file's bytes.
std::string StateOf(const fs::path& path) {
  if (fs::is_symlink(path)) return "link to " + fs::read_symlink(path).string();
  if (fs::is_directory(path)) return "folder";
  if (!fs::exists(path)) return "nothing";
  return "file " + ReadAll(path);
}

bool LogNamesAtError(const fs::path& log, const std::string& fileName) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("Error") != std::string::npos && line.find(fileName) != std::string::npos) return true;
  }
  return false;
}

class DamagedFilesTest : public ::testing::TestWithParam<Target> {};

TEST_P(DamagedFilesTest, EveryReadableCubeIsServedAndTheRepairedFolderServesAll) {
  ComponentTest::TempFolder scratch;
  const fs::path original = scratch.Path() / "original";
  fs::create_directories(original);
  ASSERT_EQ(RunInChild(scratch.Path() / "publish.log", [&] { return Publish(original); }), 0);
  const fs::path originalIndex = IndexFolder(original);
  ASSERT_FALSE(originalIndex.empty());
  const fs::path originalFile = TargetFile(originalIndex, GetParam());
  ASSERT_FALSE(originalFile.empty());
  ASSERT_TRUE(fs::is_regular_file(originalFile));
  const std::string fileName = originalFile.filename().string();
  // Damage to a cube's own files costs that cube's views, nothing more.
  const bool cubesOwnFile = GetParam() == Target::kCubeFile || GetParam() == Target::kCubeInfoFile;
  const int servedWhileDamaged = cubesOwnFile ? kAllViews - 3 : kAllViews;

  for (const Damage damage : {Damage::kEmpty, Damage::kHalf, Damage::kFlippedByte, Damage::kRandom, Damage::kLink,
                              Damage::kFolder}) {
    SCOPED_TRACE(std::string(NameOf(damage)) + " " + fileName);
    const fs::path copy = scratch.Path() / "copy";
    fs::remove_all(copy);
    fs::copy(original, copy, fs::copy_options::recursive);
    const fs::path index = IndexFolder(copy);
    const fs::path file = index / fileName;
    const fs::path linkTarget = scratch.Path() / "link-target";
    const std::map<std::string, std::string> before = CubeFiles(index);
    Apply(damage, file, linkTarget);
    const std::string linked = ReadAll(linkTarget);
    const std::string damagedState = StateOf(file);

    const fs::path log = scratch.Path() / "damaged.log";
    EXPECT_EQ(RunInChild(log, [&] { return ServeAll(copy); }), servedWhileDamaged);
    EXPECT_TRUE(LogNamesAtError(log, fileName)) << ReadAll(log);
    std::map<std::string, std::string> after = CubeFiles(index);
    for (const auto& [name, content] : before) {
      if (name == fileName) continue;
      EXPECT_TRUE(after.count(name) != 0 && after.at(name) == content) << name << " changed";
    }
    if (damage == Damage::kLink) {
      EXPECT_EQ(ReadAll(linkTarget), linked);
    }
    // Nothing rewrites or removes what could not be read.
    EXPECT_EQ(StateOf(file), damagedState);

    // The original back in place.
    fs::remove_all(file);
    fs::copy_file(originalFile, file);
    const fs::path repairedLog = scratch.Path() / "repaired.log";
    EXPECT_EQ(RunInChild(repairedLog, [&] { return ServeAll(copy); }), kAllViews) << ReadAll(repairedLog);
  }
}

std::string TargetName(const ::testing::TestParamInfo<Target>& info) {
  switch (info.param) {
    case Target::kPoolBucket: return "PoolBucket";
    case Target::kLookupBucket: return "LookupBucket";
    case Target::kPoolMaster: return "PoolMaster";
    case Target::kLookupMaster: return "LookupMaster";
    case Target::kCubeFile: return "CubeFile";
    case Target::kCubeInfoFile: return "CubeInfoFile";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFilesTest,
                         ::testing::Values(Target::kPoolBucket, Target::kLookupBucket, Target::kPoolMaster,
                                           Target::kLookupMaster, Target::kCubeFile, Target::kCubeInfoFile),
                         TargetName);

}  // namespace
