// The general cube info: initial values, both interfaces, the stream form.
#include <gtest/gtest.h>

#include "CubeServer/cube/general_cube_info.h"
#include "platform/com/com_ptr.h"
#include "tests/support/com_stream_round_trip.h"
#include "tests/support/vtable_slot.h"

namespace {

using ZrCOM::ComPtr;
using ZrCOMShared::CLYRGeneralCubeInfo;

// gtest's ASSERT macros return without a value and so can't be used in a function that returns
// one. A failed Create is therefore only recorded here, and the caller still gets whatever pointer
// was left.
ComPtr<CComObject<CLYRGeneralCubeInfo>> NewGeneralInfo() {
  CComObject<CLYRGeneralCubeInfo>* created = nullptr;
  EXPECT_EQ(CLYRGeneralCubeInfo::Create(&created), S_OK);
  return ComPtr<CComObject<CLYRGeneralCubeInfo>>::Attach(created);
}

// One reading of the getters. folderNull stands beside folder because the text alone need not tell
// a null string from an empty one.
struct Values {
  LONG maxCount, maxMemory, count, usage, exponent;
  std::u16string folder;
  bool folderNull;
};

// The caller names the interface, so the object's pointer is converted first and the calls go
// through that interface's own table. One body thus checks both interfaces.
template <class Interface>
Values Read(Interface* info) {
  Values v{};
  EXPECT_EQ(info->get_MaxCubeCount(&v.maxCount), S_OK);
  EXPECT_EQ(info->get_MaxCubeMemory(&v.maxMemory), S_OK);
  EXPECT_EQ(info->get_CubeCount(&v.count), S_OK);
  EXPECT_EQ(info->get_CubeMemoryUsage(&v.usage), S_OK);
  EXPECT_EQ(info->get_BucketExponent(&v.exponent), S_OK);
  ZrCOM::Bstr folder;
  EXPECT_EQ(info->get_CubeDirectory(folder.Receive()), S_OK);
  v.folderNull = folder.IsNull();
  v.folder = folder.ToU16String();
  return v;
}

// The five numbers all differ, so a getter or a stream field that mixes up two members shows. The
// -1 also checks that the sign survives.
void Fill(CLYRGeneralCubeInfo& info) {
  info.SetMaxCubeCount(100);
  info.SetMaxCubeMemory(-1);
  info.SetCubeCount(42);
  info.SetCubeMemoryUsage(17);
  info.SetBucketExponent(10);
  ZrCOM::Bstr folder(u"C:\\Cube\\Project A");
  // This Bstr ends with Fill, while the tests read the folder later, so the object has to keep a
  // copy of its own.
  EXPECT_EQ(info.SetCubeDirectory(folder.Get()), S_OK);
}

// The values Fill gave.
void ExpectFilled(const Values& v) {
  EXPECT_EQ(v.maxCount, 100);
  EXPECT_EQ(v.maxMemory, -1);
  EXPECT_EQ(v.count, 42);
  EXPECT_EQ(v.usage, 17);
  EXPECT_EQ(v.exponent, 10);
  EXPECT_EQ(v.folder, u"C:\\Cube\\Project A");
}

TEST(GeneralCubeInfo, StartsEmptyAndShowsTheSameValuesThroughBothInterfaces) {
  // Binary callers find a method by its place in the table, so reordering compiles but breaks
  // them. The two interfaces differ: the first getter is in slot 4 here and slot 3 in the other,
  // the last in 9 and 10.
  EXPECT_EQ(SlotOf(&ILYRGeneralCubeInfo::get_MaxCubeCount), 4u);
  EXPECT_EQ(SlotOf(&ILYRGeneralCubeInfo::get_BucketExponent), 9u);
  EXPECT_EQ(SlotOf(&ICLYRGeneralCubeInfo::get_MaxCubeCount), 3u);
  EXPECT_EQ(SlotOf(&ICLYRGeneralCubeInfo::Save), 8u);
  EXPECT_EQ(SlotOf(&ICLYRGeneralCubeInfo::get_BucketExponent), 10u);

  auto info = NewGeneralInfo();
  const Values initial = Read<ICLYRGeneralCubeInfo>(info.Get());
  EXPECT_EQ(initial.maxCount + initial.maxMemory + initial.count + initial.usage + initial.exponent, 0);
  EXPECT_TRUE(initial.folderNull);

  Fill(*info.Get());
  ExpectFilled(Read<ICLYRGeneralCubeInfo>(info.Get()));
  ExpectFilled(Read<ILYRGeneralCubeInfo>(info.Get()));
  ICLYRGeneralCubeInfo* native = info.Get();
  EXPECT_EQ(native->get_MaxCubeCount(nullptr), E_POINTER);
  EXPECT_EQ(native->get_CubeDirectory(nullptr), E_POINTER);

  ComPtr<IUnknown> unknown;
  ComPtr<IDispatch> dispatch;
  ComPtr<ICLYRGeneralCubeInfo> queried;
  ASSERT_EQ(info.As(&unknown), S_OK);
  ASSERT_EQ(info.As(&dispatch), S_OK);
  ASSERT_EQ(info.As(&queried), S_OK);
  // COM identity requires one fixed IUnknown address per object. Both queries must land on the
  // ILYRGeneralCubeInfo base. The casts to void* compare raw addresses, with no pointer adjustment
  // by the compiler.
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(static_cast<ILYRGeneralCubeInfo*>(info.Get())));
  EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(static_cast<ILYRGeneralCubeInfo*>(info.Get())));
}

TEST(GeneralCubeInfo, SixValuesRoundTripThroughAStream) {
  auto source = NewGeneralInfo();
  Fill(*source.Get());
  SavedStream saved = SaveThroughAdapter([&](ICLYRWriteBlockStream* s) { return source->Save(s); });
  ASSERT_EQ(saved.hr, S_OK);
  // A fresh object starts with zeros and a null folder, so the values checked below can only have
  // come from the stream.
  auto target = NewGeneralInfo();
  ASSERT_EQ(LoadThroughAdapter(*saved.stream, [&](ICLYRReadBlockStream* s) { return target->Load(s); }), S_OK);
  ExpectFilled(Read<ICLYRGeneralCubeInfo>(target.Get()));
  EXPECT_EQ(target->Save(nullptr), E_POINTER);
  EXPECT_EQ(target->Load(nullptr), E_POINTER);
}

TEST(GeneralCubeInfo, AFailedFolderReadLeavesNoFolder) {
  // Four integers, then an integer where the folder's text belongs.
  SavedStream damaged = SaveThroughAdapter([](ICLYRWriteBlockStream* s) {
    for (LONG v : {1, 2, 3, 4, 5}) {
      if (FAILED(s->WriteInt(v))) return E_FAIL;
    }
    return S_OK;
  });
  ASSERT_EQ(damaged.hr, S_OK);
  auto info = NewGeneralInfo();
  // Filled first so that there is an old folder to lose. Without it the null check at the end
  // would pass even if Load never touched the folder.
  Fill(*info.Get());
  EXPECT_TRUE(FAILED(LoadThroughAdapter(*damaged.stream, [&](ICLYRReadBlockStream* s) { return info->Load(s); })));
  const Values v = Read<ICLYRGeneralCubeInfo>(info.Get());
  // Load does not roll back: the third integer, 3, has already replaced the 42 from Fill when the
  // folder read fails.
  EXPECT_EQ(v.count, 3);
  EXPECT_TRUE(v.folderNull);
  // The object goes away with nothing left to free twice.
}

}  // namespace
