// A single-cube admin slot asked for an instance that is not pooled, or
// whose pool entry has no instance, answers per slot: the deletion 0 or
// E_UNEXPECTED, the others KPL_CUBEENTRY_NOT_FOUND2 with the slot's texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/status_codes.h"
#include "tests/support/cube_admin_single_cube.h"

// The replaced operators pair malloc with free, which GCC cannot tell once
// they are inlined into new and delete expressions.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// An allocation of exactly this many bytes fails once: the way to get a pool
// entry whose cube instance could not be made.
static std::atomic<size_t> gFailingSize{0};

void* operator new(size_t size) {
  size_t failing = size;
  if (size != 0 && gFailingSize.compare_exchange_strong(failing, 0)) throw std::bad_alloc();
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace CubeAdminTest {
namespace {

using CubeAdminMissingTest = SingleCubeFixture;

TEST_F(CubeAdminMissingTest, AMissingInstanceAnswersPerSlot) {
  const GUID notPooled = ZrCOM::MakeGuid("A1B2C3D4-0000-4000-8000-0000000000A1");
  // An entry of the pool whose instance could not be made.
  const GUID noInstance = ZrCOM::MakeGuid("A1B2C3D4-0000-4000-8000-0000000000A2");
  gFailingSize = sizeof(CComObject<CLYRCubeInst>);
  ZrBase::SmartPtrI<CubeInfo> empty = MakeCounted<CubeInfo>();
  ASSERT_EQ(empty->GetInstance(), nullptr);
  ASSERT_TRUE(manager_->poolTable_->Insert(empty.Get(), noInstance));

  for (const Slot& slot : Slots()) {
    for (const GUID& id : {notPooled, noInstance}) {
      const bool pooled = id == noInstance;
      Keys().Clear();
      const HRESULT hr = slot.call(Native(), id, CubeAdminScope::kInstance, GUID_NULL, true);
      const std::string what = std::string(slot.name) + (pooled ? ", no instance" : ", not pooled");
      EXPECT_TRUE(TakeCalls().empty()) << what;
      if (slot.notPooled == nullptr) {
        EXPECT_EQ(hr, pooled ? E_UNEXPECTED : S_OK) << what;
        EXPECT_TRUE(Keys().Keys().empty()) << what;
        continue;
      }
      EXPECT_EQ(hr, KPL_CUBEENTRY_NOT_FOUND2) << what;
      EXPECT_EQ(Keys().Keys(), std::vector<std::string>{"KPL_CUBEENTRY_NOT_FOUND2"}) << what;
      const std::u16string expected = ZrBase::UTF8ToWideChar(std::string(pooled ? slot.noInstance : slot.notPooled) +
                                                             "||" + ZrBase::WideCharToUTF8(ZrBase::Guid2RegistryString(id)));
      EXPECT_EQ(TakeErrorText(), expected) << what;
    }
  }
}

}  // namespace
}  // namespace CubeAdminTest
