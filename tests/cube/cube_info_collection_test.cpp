// The cube-info collection: positions, the held-once rule, the automation
// positions, the stream form and the enumerator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CubeServer/cube/cube_info.h"
#include "CubeServer/cube/cube_info_collection.h"
#include "platform/com/com_ptr.h"
#include "platform/com/enum_variant.h"
#include "platform/com/variant.h"
#include "platform/serialization/com_block_stream.h"
#include "tests/support/com_stream_round_trip.h"
#include "tests/support/cube_info_sample.h"
#include "tests/support/cube_info_statistics_fake.h"
#include "tests/support/vtable_slot.h"

namespace {

using cube_info_test::NewCubeInfo;
using ZrCOM::ComPtr;
using ZrCOMShared::CLYRCubeInfo;
using ZrCOMShared::CLYRCubeInfos;
using ZrCOMShared::CubeInfoRecord;

using InfoPtr = ComPtr<CComObject<CLYRCubeInfo>>;

// Builds on the shared sample record and changes only the name and the first word of the id, so
// infos differ just in what the tests compare: NamedInfo(7) is "cube 7" with Data1 7. The digit is
// one character added to u'0', so n has to stay within 0 to 9 to read as a number.
InfoPtr NamedInfo(int n) {
  InfoPtr info = NewCubeInfo();
  CubeInfoRecord record = cube_info_test::SampleRecord();
  record.name = u"cube " + std::u16string(1, static_cast<char16_t>(u'0' + n));
  record.cubeInstanceId.Data1 = static_cast<uint32_t>(n);
  info->SetRecord(record);
  return info;
}

// Reads through the interface getter, so it works on any item the collection hands back. A failing
// getter marks the test failed but does not stop it.
std::u16string NameOf(ICLYRCubeInfo* info) {
  ZrCOM::Bstr name;
  EXPECT_EQ(info->get_Name(name.Receive()), S_OK);
  return name.ToU16String();
}

// Holds one collection and reaches it through both of its interfaces. Members are destroyed in
// reverse order of declaration, so the infos and the collection let go of their references before
// factory_ goes; keep factory_ first.
class CubeInfoCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CComObject<CLYRCubeInfos>* created = nullptr;
    ASSERT_EQ(CLYRCubeInfos::Create(&created), S_OK);
    infos_ = ComPtr<CComObject<CLYRCubeInfos>>::Attach(created);
  }

  // Add, Item and Remove exist on both interfaces with different parameters. Returning the plain
  // interface pointer fixes which of them a test calls on the same object.
  ICLYRCubeInfos* Native() { return infos_.Get(); }
  ILYRCubeInfos* Automation() { return infos_.Get(); }

  LONG Count() {
    // Starts at -1 so that a call that writes nothing cannot pass for an empty collection.
    LONG count = -1;
    EXPECT_EQ(Native()->Count(&count), S_OK);
    return count;
  }

  // The names in order, through the native Item.
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    // Positions run from 1 up to and including the count. A position that yields no item is left
    // out, so the list then comes out shorter than the count.
    for (LONG i = 1; i <= Count(); ++i) {
      ComPtr<ICLYRCubeInfo> item;
      EXPECT_EQ(Native()->Item(i, item.Receive()), S_OK);
      if (item) names.push_back(NameOf(item.Get()));
    }
    return names;
  }

  // Appends "cube 1" to "cube n" and keeps a reference to each in held_, where position i is
  // held_[i - 1] as long as Fill ran once on an empty collection. The assertion inside leaves only
  // this helper, not the test that called it.
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) {
      held_.push_back(NamedInfo(i));
      ASSERT_EQ(Native()->Add(held_.back().Get(), 0), S_OK);
    }
  }

  // _NewEnum hands out a bare IUnknown, so the enumerator interface has to be queried from it
  // before use.
  ComPtr<IEnumVARIANT> NewEnum() {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(Automation()->_NewEnum(unknown.Receive()), S_OK);
    ComPtr<IEnumVARIANT> enumerator;
    EXPECT_EQ(unknown.As(&enumerator), S_OK);
    return enumerator;
  }

  cube_info_test::ScopedStatisticsFactory factory_;
  ComPtr<CComObject<CLYRCubeInfos>> infos_;
  std::vector<InfoPtr> held_;
};

TEST_F(CubeInfoCollectionTest, InterfacesAnswerAtTheirSlotsAndIdentities) {
  // Callers built against the interface reach a method by its place in the vtable, so reordering
  // declarations would break them while the source still compiles. IUnknown takes slots 0 to 2,
  // which makes 3 the first one free for Add.
  EXPECT_EQ(SlotOf(&ICLYRCubeInfos::Add), 3u);
  EXPECT_EQ(SlotOf(&ICLYRCubeInfos::Remove), 7u);
  EXPECT_EQ(SlotOf(&ICLYRCubeInfos::Load), 9u);
  EXPECT_EQ(SlotOf(&ILYRCubeInfos::_NewEnum), 4u);
  EXPECT_EQ(SlotOf(&ILYRCubeInfos::Item), 8u);
  EXPECT_EQ(SlotOf(&ILYRCubeInfos::Remove), 9u);

  ComPtr<IUnknown> unknown;
  ComPtr<IDispatch> dispatch;
  ComPtr<ICLYRCubeInfos> native;
  ASSERT_EQ(infos_.As(&unknown), S_OK);
  ASSERT_EQ(infos_.As(&dispatch), S_OK);
  ASSERT_EQ(infos_.As(&native), S_OK);
  // Compared as untyped addresses, because comparing typed pointers could convert one to a base
  // first and hide a difference. Both queries have to answer with the automation interface's own
  // pointer.
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(Automation()));
  EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(Automation()));
  EXPECT_EQ(native.Get(), Native());
  UINT typeInfos = 7;
  EXPECT_EQ(Automation()->GetTypeInfoCount(&typeInfos), E_NOTIMPL);
}

TEST_F(CubeInfoCollectionTest, AddAppendsInsertsAndRefusesBadPositions) {
  InfoPtr a = NamedInfo(1), b = NamedInfo(2), c = NamedInfo(3), d = NamedInfo(4), e = NamedInfo(5);
  EXPECT_EQ(Native()->Add(nullptr, 0), E_POINTER);
  EXPECT_EQ(Automation()->Add(static_cast<IDispatch*>(nullptr), 0), E_POINTER);
  EXPECT_EQ(Native()->Add(a.Get(), 0), S_OK);         // append
  EXPECT_EQ(Native()->Add(b.Get(), 2), S_OK);         // count + 1 appends
  EXPECT_EQ(Native()->Add(c.Get(), 1), S_OK);         // in front
  EXPECT_EQ(Native()->Add(d.Get(), 3), S_OK);         // before the third
  EXPECT_EQ(Native()->Add(e.Get(), 6), E_INVALIDARG);  // count + 2
  EXPECT_EQ(Native()->Add(e.Get(), -1), E_INVALIDARG);
  // Traced: 1, then 1 2, then 3 1 2, and the insert at 3 lands before cube 2, giving 3 1 4 2. With
  // four items the accepted positions are 0 to 5, and the refused adds left nothing behind.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"cube 3", u"cube 1", u"cube 4", u"cube 2"}));
}

TEST_F(CubeInfoCollectionTest, TheSameInfoIsHeldOnceWhicheverInterfaceAddsIt) {
  InfoPtr a = NamedInfo(1);
  EXPECT_EQ(Native()->Add(a.Get(), 0), S_OK);
  // The same object arrives here as a different interface pointer than in the native call, so the
  // duplicate has to be recognised by the object and not by the pointer passed in. S_FALSE is a
  // success code: a caller testing only SUCCEEDED cannot tell a duplicate from an add.
  EXPECT_EQ(Automation()->Add(static_cast<IDispatch*>(static_cast<ILYRCubeInfo4*>(a.Get())), 0), S_FALSE);
  // A valid insert position makes no difference for an info already held.
  EXPECT_EQ(Native()->Add(a.Get(), 1), S_FALSE);
  EXPECT_EQ(Count(), 1);
  // Once removed it may come back.
  EXPECT_EQ(Native()->Remove(1), S_OK);
  EXPECT_EQ(Automation()->Add(static_cast<IDispatch*>(static_cast<ILYRCubeInfo4*>(a.Get())), 0), S_OK);
  EXPECT_EQ(Count(), 1);
  // Something that is no cube info is refused as no item at all.
  EXPECT_EQ(Automation()->Add(static_cast<IDispatch*>(Automation()), 0), E_POINTER);
}

TEST_F(CubeInfoCollectionTest, ItemAndRemoveTakePositionsFromOne) {
  Fill(3);
  ComPtr<ICLYRCubeInfo> item;
  EXPECT_EQ(Native()->Item(0, item.Receive()), CUBEINFOS_E_BADPOSITION);
  EXPECT_EQ(Native()->Item(4, item.Receive()), CUBEINFOS_E_BADPOSITION);
  EXPECT_EQ(Native()->Item(1, nullptr), E_POINTER);
  // LONG{0} instead of a plain 0, which is also a null pointer constant and could match the
  // overload taking a VARIANT pointer.
  EXPECT_EQ(Native()->Remove(LONG{0}), CUBEINFOS_E_BADPOSITION);
  EXPECT_EQ(Native()->Remove(LONG{4}), CUBEINFOS_E_BADPOSITION);
  EXPECT_EQ(Native()->Remove(LONG{1}), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"cube 2", u"cube 3"}));
  // The first removal moved the others down, so position 2 now means cube 3 and cube 2 is what
  // stays.
  EXPECT_EQ(Native()->Remove(LONG{2}), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"cube 2"}));
  EXPECT_EQ(Native()->Clear(), S_OK);
  EXPECT_EQ(Count(), 0);
}

TEST_F(CubeInfoCollectionTest, ItemsOutliveTheirOtherHolders) {
  // The temporary pointer is gone at the end of this statement, which leaves the collection's own
  // reference as the one keeping the info alive for the calls below.
  Native()->Add(NamedInfo(7).Get(), 0);
  ComPtr<ICLYRCubeInfo> item;
  ASSERT_EQ(Native()->Item(1, item.Receive()), S_OK);
  EXPECT_EQ(NameOf(item.Get()), u"cube 7");
}

TEST_F(CubeInfoCollectionTest, AutomationPositionsMustReduceToAnInteger) {
  Fill(2);
  LONG two = 2;
  VARIANT byReference;
  VariantInit(&byReference);
  // The variant only points at the local variable two and owns nothing, so it needs no clearing
  // but must not be used after two is gone.
  byReference.vt = VT_BYREF | VT_I4;
  byReference.plVal = &two;
  struct Case {
    const char* what;
    ZrCOM::Variant position;
    HRESULT expected;
  };
  // The type is judged before the range: text and a 16-bit integer are E_INVALIDARG even though
  // both say 1, while a 32-bit integer out of range gets the bad-position code.
  Case cases[] = {
      {"integer", ZrCOM::Variant(int32_t{1}), S_OK},
      {"text", ZrCOM::Variant(u"1"), E_INVALIDARG},
      {"short", ZrCOM::Variant(int16_t{1}), E_INVALIDARG},
      {"zero", ZrCOM::Variant(int32_t{0}), CUBEINFOS_E_BADPOSITION},
      {"past the end", ZrCOM::Variant(int32_t{3}), CUBEINFOS_E_BADPOSITION},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IDispatch> item;
    EXPECT_EQ(Automation()->Item(&c.position.Get(), item.Receive()), c.expected);
    // The pointer is new for each case, so this also checks that a refused call hands out no item.
    EXPECT_EQ(static_cast<bool>(item), c.expected == S_OK);
  }
  ComPtr<IDispatch> item;
  ASSERT_EQ(Automation()->Item(&byReference, item.Receive()), S_OK);
  ComPtr<ILYRCubeInfo> info;
  ASSERT_EQ(item.As(&info), S_OK);
  ZrCOM::Bstr name;
  EXPECT_EQ(info->get_Name(name.Receive()), S_OK);
  EXPECT_EQ(name.ToU16String(), u"cube 2");
  EXPECT_EQ(Automation()->Item(nullptr, item.Receive()), E_POINTER);
  EXPECT_EQ(Automation()->Item(&byReference, nullptr), E_POINTER);

  ZrCOM::Variant text(u"1");
  EXPECT_EQ(Automation()->Remove(&text.Get()), E_INVALIDARG);
  EXPECT_EQ(Automation()->Remove(static_cast<VARIANT*>(nullptr)), E_POINTER);
  // The reference to 2 is followed here as well, so cube 2 goes and cube 1 stays.
  EXPECT_EQ(Automation()->Remove(&byReference), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"cube 1"}));
}

TEST_F(CubeInfoCollectionTest, ThreeItemsRoundTripWithCountOrderIdsAndNames) {
  Fill(3);
  SavedStream saved = SaveThroughAdapter([&](ICLYRWriteBlockStream* s) { return Native()->Save(s, 2); });
  ASSERT_EQ(saved.hr, S_OK);
  // A second collection takes the load, so what is read back can only come from the stream.
  ComPtr<CComObject<CLYRCubeInfos>> loaded;
  {
    CComObject<CLYRCubeInfos>* created = nullptr;
    ASSERT_EQ(CLYRCubeInfos::Create(&created), S_OK);
    loaded = ComPtr<CComObject<CLYRCubeInfos>>::Attach(created);
  }
  ICLYRCubeInfos* target = loaded.Get();
  ASSERT_EQ(LoadThroughAdapter(*saved.stream, [&](ICLYRReadBlockStream* s) { return target->Load(s, 2); }), S_OK);
  LONG count = 0;
  ASSERT_EQ(target->Count(&count), S_OK);
  ASSERT_EQ(count, 3);
  for (LONG i = 1; i <= 3; ++i) {
    ComPtr<ICLYRCubeInfo> item;
    ASSERT_EQ(target->Item(i, item.Receive()), S_OK);
    GUID id{};
    EXPECT_EQ(item->GetID(&id), S_OK);
    EXPECT_EQ(id, held_[static_cast<size_t>(i - 1)]->GetRecord().cubeInstanceId);
    EXPECT_EQ(NameOf(item.Get()), held_[static_cast<size_t>(i - 1)]->GetRecord().name);
  }
}

TEST_F(CubeInfoCollectionTest, AnEmptyCollectionSavesItsCountAndVersionOnly) {
  SavedStream saved = SaveThroughAdapter([&](ICLYRWriteBlockStream* s) { return Native()->Save(s, 2); });
  ASSERT_EQ(saved.hr, S_OK);
  // Put in after the save, so the count of 0 below shows that loading an empty stream drops what
  // was held before.
  Fill(1);
  ASSERT_EQ(LoadThroughAdapter(*saved.stream, [&](ICLYRReadBlockStream* s) { return Native()->Load(s, 2); }), S_OK);
  EXPECT_EQ(Count(), 0);
  // The load above used up the stream; going back to its start lets the raw values be read: the
  // count first, then the version.
  saved.stream->Rewind();
  EXPECT_EQ(LoadThroughAdapter(*saved.stream,
                               [&](ICLYRReadBlockStream* s) {
                                 LONG count = -1, version = -1;
                                 EXPECT_EQ(s->ReadInt(&count), S_OK);
                                 EXPECT_EQ(s->ReadInt(&version), S_OK);
                                 EXPECT_EQ(count, 0);
                                 EXPECT_EQ(version, 2);
                                 // Starts as true, so a call that leaves it untouched ends in
                                 // E_FAIL.
                                 VARIANT_BOOL more = VARIANT_TRUE;
                                 s->HasMoreData(&more);
                                 return more == VARIANT_FALSE ? S_OK : E_FAIL;
                               }),
            S_OK);
}

TEST_F(CubeInfoCollectionTest, LoadRefusesAnotherVersionAndANegativeCount) {
  Fill(2);
  SavedStream otherVersion = SaveThroughAdapter([&](ICLYRWriteBlockStream* s) { return Native()->Save(s, 1); });
  ASSERT_EQ(otherVersion.hr, S_OK);
  EXPECT_EQ(LoadThroughAdapter(*otherVersion.stream, [&](ICLYRReadBlockStream* s) { return Native()->Load(s, 2); }),
            E_INVALIDARG);
  // The two earlier items are gone although the load was refused: a failed Load does not bring
  // back the old contents.
  EXPECT_EQ(Count(), 0);

  Fill(1);
  // The stream holds the count alone, so S_FALSE is answered with no version there to read. It
  // counts as success for a caller that tests only SUCCEEDED.
  SavedStream negative = SaveThroughAdapter([](ICLYRWriteBlockStream* s) { return s->WriteInt(-1); });
  EXPECT_EQ(LoadThroughAdapter(*negative.stream, [&](ICLYRReadBlockStream* s) { return Native()->Load(s, 2); }),
            S_FALSE);
  EXPECT_EQ(Count(), 0);
}

TEST_F(CubeInfoCollectionTest, AStreamCutAfterItsFirstItemFailsAndKeepsThatItem) {
  InfoPtr first = NamedInfo(1);
  // A collection of three whose stream ends after the first item.
  SavedStream cut = SaveThroughAdapter([&](ICLYRWriteBlockStream* s) {
    // Written by hand in the order Save uses: count, version, then the items. The count promises
    // three and one follows.
    HRESULT hr = s->WriteInt(3);
    if (SUCCEEDED(hr)) hr = s->WriteInt(2);
    if (SUCCEEDED(hr)) hr = first->Save(s, 2);
    return hr;
  });
  ASSERT_EQ(cut.hr, S_OK);
  const HRESULT hr = LoadThroughAdapter(*cut.stream, [&](ICLYRReadBlockStream* s) { return Native()->Load(s, 2); });
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  // Items read before the failure stay in the collection, so a caller that wants all or nothing
  // has to check the result and clear it.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"cube 1"}));
}

TEST_F(CubeInfoCollectionTest, NextHandsOutItemsInTurnsAndReportsTheShortTurn) {
  Fill(3);
  ComPtr<IEnumVARIANT> enumerator = NewEnum();
  VARIANT elements[3];
  ULONG fetched = 99;
  ASSERT_EQ(enumerator->Next(2, elements, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) {
    EXPECT_EQ(elements[i].vt, VT_DISPATCH);
    // Each element handed out carries a reference that the caller has to release, and the array is
    // filled again by the next call.
    VariantClear(&elements[i]);
  }
  // Three items in turns of two: the second turn has one left, so it reports S_FALSE with a count
  // of 1, and that one element is still valid.
  ASSERT_EQ(enumerator->Next(2, elements, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  ComPtr<ICLYRCubeInfo> third;
  ASSERT_EQ(elements[0].pdispVal->QueryInterface(IID_OF<ICLYRCubeInfo>(), reinterpret_cast<void**>(third.Receive())),
            S_OK);
  EXPECT_EQ(NameOf(third.Get()), u"cube 3");
  VariantClear(&elements[0]);
  EXPECT_EQ(enumerator->Next(1, elements, nullptr), S_FALSE);

  EXPECT_EQ(enumerator->Next(1, nullptr, &fetched), E_POINTER);
  // The fetched count may be null only when one element is asked for. The enumerator is already at
  // its end here, yet the answer is E_POINTER and not S_FALSE, so arguments are checked first.
  EXPECT_EQ(enumerator->Next(2, elements, nullptr), E_POINTER);
}

TEST_F(CubeInfoCollectionTest, SkipResetAndCloneMoveThroughTheCurrentContents) {
  Fill(2);
  ComPtr<IEnumVARIANT> enumerator = NewEnum();
  EXPECT_EQ(enumerator->Skip(5), S_FALSE);
  EXPECT_EQ(enumerator->Skip(0xFFFFFFFFu), S_FALSE);  // no overflow back into range
  VARIANT element;
  ULONG fetched = 0;
  EXPECT_EQ(enumerator->Next(1, &element, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(enumerator->Reset(), S_OK);
  ASSERT_EQ(enumerator->Next(1, &element, &fetched), S_OK);
  VariantClear(&element);

  ComPtr<IEnumVARIANT> clone;
  EXPECT_EQ(enumerator->Clone(nullptr), E_POINTER);
  ASSERT_EQ(enumerator->Clone(clone.Receive()), S_OK);
  // The clone starts where its source stood, one item past the reset, so its first item is cube 2.
  ASSERT_EQ(clone->Next(1, &element, &fetched), S_OK);
  ComPtr<ICLYRCubeInfo> second;
  ASSERT_EQ(element.pdispVal->QueryInterface(IID_OF<ICLYRCubeInfo>(), reinterpret_cast<void**>(second.Receive())),
            S_OK);
  EXPECT_EQ(NameOf(second.Get()), u"cube 2");
  VariantClear(&element);

  // An item added after the enumerator was made is still enumerated.
  InfoPtr late = NamedInfo(9);
  ASSERT_EQ(Native()->Add(late.Get(), 0), S_OK);
  // The clone had passed cube 2, the last item at that time. Getting another one shows that it
  // reads the live collection and not a copy taken when it was made.
  ASSERT_EQ(clone->Next(1, &element, &fetched), S_OK);
  VariantClear(&element);
}

}  // namespace
