// Cubes with real data for the index tests: filed in the cube folder of the
// cube-instance environment, loaded through a manager under test, and given
// index memory on top of their data.
#pragma once

#include <cstdint>

#include "tests/support/cube_inst_fixture.h"
#include "tests/support/memory_manager_fixture.h"

namespace MemoryTest {

class IndexedCubes {
 public:
  // A cube of `kb` KB of data on disk, not loaded (kb is a multiple of 3).
  ZrCOM::ComPtr<CLYRCubeInst> Filed(uint32_t n, LONG kb) {
    const uint64_t rows = static_cast<uint64_t>(kb) * 1024 / CubeHost::CubeTable::kRowBytes;
    return environment_.FiledCube(CubeIdOf(n), environment_.Job(rows, n).Get(), -3);
  }
  // Loads it through `manager`; the load's result goes to `result`.
  HRESULT Load(CLYRCubeManager& manager, CLYRCubeInst& cube, bool allowSwap = true) {
    return cube.Load(environment_.ObjectSource(), 0, nullptr, &manager, allowSwap);
  }
  ZrCOM::ComPtr<CLYRCubeInst> Loaded(CLYRCubeManager& manager, uint32_t n, LONG kb) {
    ZrCOM::ComPtr<CLYRCubeInst> cube = Filed(n, kb);
    EXPECT_EQ(Load(manager, *cube.Get()), S_OK);
    return cube;
  }
  // Index memory of a loaded cube, in KB.
  static uint64_t IndexKB(CLYRCubeInst& cube) {
    CubeHost::ReportInstance* data = Data(cube);
    return data == nullptr ? 0 : data->IndexBytes() >> 10;
  }
  static void GrowIndex(CLYRCubeInst& cube, LONG kb) {
    if (CubeHost::ReportInstance* data = Data(cube)) {
      data->SetTable(data->Table(), data->IndexBytes() + static_cast<uint64_t>(kb) * 1024);
    }
  }
  static LONG SizeKB(CLYRCubeInst& cube) { return cube.GetField(&CubeInfoRecord::sizeKB); }

 private:
  static CubeHost::ReportInstance* Data(CLYRCubeInst& cube) {
    auto* loaded = static_cast<CubeInstTest::ContextReportInstance*>(cube.GetLoadedReportInstanceRaw());
    return loaded == nullptr ? nullptr : loaded->Inner();
  }

  CubeInstTest::Environment environment_;
};

}  // namespace MemoryTest
