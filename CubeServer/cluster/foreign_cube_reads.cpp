#include "CubeServer/cluster/foreign_cube_reads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/tables/hash_table_counted.h"

namespace {

// Reading cube-info files is mostly waiting on the file system and
// decoding: a few threads are enough to keep it busy.
constexpr size_t kReaders = 4;

}  // namespace

ForeignCubeRead MakeForeignCubeEntry(const std::u16string& nodeCubePath, const GUID& cubeId, ICLYRCubeInfo* cubeInfo) {
  ForeignCubeRead read;
  try {
    read.entry = MakeCounted<CubeInfo>(cubeId, nodeCubePath, cubeInfo);
    CLYRCubeInst* const cube = read.entry ? read.entry->GetInstance() : nullptr;
    if (cube == nullptr) {
      read.result = E_OUTOFMEMORY;
    } else if (cubeInfo == nullptr && FAILED(read.result = cube->LoadCubeInfo(nodeCubePath))) {
      // read.result holds the failure
    } else if (cube->GetField(&ZrCOMShared::CubeInfoRecord::cubeInstanceId) != cubeId) {
      // An id read from a file must be the one asked for, or the entry would
      // sit in the pool under a key it does not carry.
      read.result = E_UNEXPECTED;
    } else {
      read.result = S_OK;
    }
  } catch (const std::bad_alloc&) {
    read.result = E_OUTOFMEMORY;
  } catch (...) {
    // On a reading thread nothing may escape: the cube is left out.
    read.result = E_UNEXPECTED;
  }
  if (read.result != S_OK) read.entry = nullptr;
  return read;
}

std::vector<ForeignCubeRead> ReadForeignCubes(const std::u16string& nodeCubePath, const std::vector<GUID>& cubeIds) {
  std::vector<ForeignCubeRead> reads(cubeIds.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t at = next++; at < cubeIds.size(); at = next++) {
      reads[at] = MakeForeignCubeEntry(nodeCubePath, cubeIds[at], nullptr);
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(kReaders, cubeIds.size()) - (cubeIds.empty() ? 0 : 1);
  try {
    for (size_t count = 0; count < wanted; ++count) helpers.emplace_back(work);
  } catch (const std::exception&) {
    // Fewer helpers: this thread reads what they leave.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return reads;
}
