// The cube info as a COM object: which part answers which interface, and what
// its getters give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "CubeServer/cube/cube_info.h"
#include "platform/base/guid_text.h"
#include "platform/com/safearray.h"
#include "platform/com/task_memory.h"
#include "tests/support/cube_info_sample.h"

namespace {

using cube_info_test::NewCubeInfo;
using cube_info_test::SampleRecord;
using ZrCOMShared::CubeInfoRecord;

class CubeInfoInterfacesTest : public ::testing::Test {
 protected:
  // gtest runs this once, before the suite's first test, and the zone stays set for the rest of
  // the process. POSIX counts offsets west of UTC as positive, so the -5 stands for UTC+5.
  static void SetUpTestSuite() {
    // Five hours east of UTC, so that a UTC value and a local one differ.
    setenv("TZ", "XST-5", 1);
    // setenv only changes the environment; tzset makes the C library read TZ again, which its
    // conversions to local time depend on.
    tzset();
  }

  // gtest builds a new fixture for each test, so no test sees a record that another one has set.
  ZrCOM::ComPtr<CComObject<ZrCOMShared::CLYRCubeInfo>> info_ = NewCubeInfo();
};

// Takes over the string: the text is copied out first and the BSTR is then freed. A caller must
// therefore pass each BSTR once and not read it afterwards.
std::u16string TextOf(BSTR text) {
  std::u16string result(ZrCOM::BstrView(text));
  SysFreeString(text);
  return result;
}

// The object inherits from several interfaces, so its parts can lie at different addresses. The
// test compares raw addresses, and each expected pointer is cast to its interface first, so that
// the compiler's base adjustment is done before the pointer becomes a void*.
TEST_F(CubeInfoInterfacesTest, QueryInterfaceAnswersEachInterfaceWithItsPart) {
  IUnknown* unknown = nullptr;
  ASSERT_EQ(info_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ILYRCubeInfo4* automation = info_.Get();
  ICLYRCubeInfo* native = info_.Get();
  // IUnknown is the first entry, ILYRCubeInfo, on the automation part.
  EXPECT_EQ(unknown, static_cast<IUnknown*>(static_cast<ILYRCubeInfo*>(automation)));
  // A successful QueryInterface adds a reference for the caller, which has to be given back here
  // and in the loop below.
  unknown->Release();

  struct Case {
    const char* name;
    IID iid;
    // Kept as void* because the address itself is compared; a comparison of typed pointers could
    // adjust them and hide a wrong part.
    void* expected;
  };
  const Case cases[] = {
      {"ILYRCubeInfo", IID_OF<ILYRCubeInfo>(), static_cast<ILYRCubeInfo*>(automation)},
      {"ILYRCubeInfo2", IID_OF<ILYRCubeInfo2>(), static_cast<ILYRCubeInfo2*>(automation)},
      {"ILYRCubeInfo3", IID_OF<ILYRCubeInfo3>(), static_cast<ILYRCubeInfo3*>(automation)},
      {"ILYRCubeInfo4", IID_OF<ILYRCubeInfo4>(), automation},
      {"ICLYRCubeInfo", IID_OF<ICLYRCubeInfo>(), native},
      {"IDispatch", IID_IDispatch, static_cast<IDispatch*>(automation)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* answered = nullptr;
    ASSERT_EQ(info_->QueryInterface(c.iid, &answered), S_OK);
    EXPECT_EQ(answered, c.expected);
    // The cast from void* is valid for each of these interfaces because a COM interface begins
    // with the IUnknown methods.
    static_cast<IUnknown*>(answered)->Release();
  }
  EXPECT_EQ(ZrCOM::MakeGuid("53B26B3D-06D9-44D4-AD2A-1A5467BD51D5"), IID_OF<ILYRCubeInfo>());
  EXPECT_EQ(ZrCOM::MakeGuid("765475FE-A803-4CF7-8DF3-318402757A2E"), IID_OF<ICLYRCubeInfo>());

  // Starts out non-null, pointing at itself, so the null check below shows that a refused request
  // also clears the out pointer.
  void* none = &none;
  EXPECT_EQ(info_->QueryInterface(ZrCOM::MakeGuid("00000000-0000-0000-0000-0000000000AB"), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // IDispatch is answered above, yet type information is not offered: a caller that asks for it
  // gets E_NOTIMPL.
  UINT count = 7;
  EXPECT_EQ(automation->GetTypeInfoCount(&count), E_NOTIMPL);
}

// Out variables start with a value other than the expected one where a getter that wrote nothing
// would otherwise go unnoticed: the count at -1, the flag at VARIANT_TRUE and the statistics
// pointer at a non-null address.
TEST_F(CubeInfoInterfacesTest, AFreshRecordHasTheInitialValues) {
  ICLYRCubeInfo* native = info_.Get();
  BSTR text = nullptr;
  ASSERT_EQ(native->get_Name(&text), S_OK);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(info_->get_ID(&text), S_OK);
  // A null GUID is still shown as text, 32 zeros without braces or hyphens, whereas the empty name
  // above comes back as a null BSTR.
  EXPECT_EQ(TextOf(text), u"00000000000000000000000000000000");
  LONG value = 0;
  ASSERT_EQ(native->get_JobID(&value), S_OK);
  EXPECT_EQ(value, -1);
  VARIANT time;
  ASSERT_EQ(native->get_CreationTime(&time), S_OK);
  EXPECT_EQ(time.vt, VT_EMPTY);
  LONG count = -1;
  LONG* locales = nullptr;
  ASSERT_EQ(native->GetLocales(&count, &locales), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_NE(locales, nullptr) << "an empty set still gives an array";
  // The array belongs to the caller and comes from the COM task allocator, so it is freed with
  // CoTaskMemFree even when the count is 0.
  CoTaskMemFree(locales);
  // Any non-null address would do here. It is never dereferenced and only has to be replaced by
  // null.
  ICLYRQueryStatistics* statistics = reinterpret_cast<ICLYRQueryStatistics*>(&count);
  ASSERT_EQ(native->GetQueryStatistics(&statistics), S_OK);
  EXPECT_EQ(statistics, nullptr);
  VARIANT_BOOL flag = VARIANT_TRUE;
  ASSERT_EQ(native->GetDefinitionFlag(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
}

TEST_F(CubeInfoInterfacesTest, TextsShowAsNullWhenEmptyAndStatusHidesTheKeyType) {
  CubeInfoRecord record = SampleRecord();
  info_->SetRecord(record);
  BSTR text = nullptr;
  ASSERT_EQ(info_->get_Name(&text), S_OK);
  EXPECT_EQ(TextOf(text), record.name);
  ASSERT_EQ(info_->get_PromptAnswers(&text), S_OK);
  EXPECT_EQ(TextOf(text), u"Region = North");
  ASSERT_EQ(info_->get_DefinitionVersionID(&text), S_OK);
  EXPECT_EQ(TextOf(text), ZrBase::Guid2String(record.definitionVersionId));
  LONG status = 0;
  ASSERT_EQ(info_->get_Status(&status), S_OK);
  // The cast compares the status as a bit pattern, since the getter hands it out as a signed LONG.
  EXPECT_EQ(static_cast<uint32_t>(status), 0x00004046u);

  // The second half uses three cleared strings, one empty but allocated BSTR and one null BSTR.
  // All five must look the same to the caller: success with a null pointer.
  record.name.clear();
  record.cubeFilePath.clear();
  record.serverName.clear();
  record.promptDetails = ZrCOM::Bstr(u"");  // empty but not null
  record.ownerName = ZrCOM::Bstr();
  info_->SetRecord(record);
  using Getter = HRESULT (ICLYRCubeInfo::*)(BSTR*);
  // A table of member pointers lets one loop check all five getters. They are members of
  // ICLYRCubeInfo, so the object is cast to that part for the call.
  for (Getter getter : {&ICLYRCubeInfo::get_Name, &ICLYRCubeInfo::get_FileName, &ICLYRCubeInfo::get_ServerName,
                        &ICLYRCubeInfo::get_PromptAnswers, &ICLYRCubeInfo::get_OwnerName}) {
    // Preset to an address that is no BSTR, so that a getter which leaves the pointer alone fails
    // the null check. It must not reach TextOf, which would free it.
    text = reinterpret_cast<BSTR>(&status);
    ASSERT_EQ((static_cast<ICLYRCubeInfo*>(info_.Get())->*getter)(&text), S_OK);
    EXPECT_EQ(text, nullptr);
  }
}

TEST_F(CubeInfoInterfacesTest, CountsShowTheLowWordOrTheWholeValue) {
  CubeInfoRecord record;
  // The high word is 3 and the low word is all ones: 3 * 4294967296 + 4294967295 = 17179869183.
  // The low word alone, read as a signed LONG, is -1.
  record.count1 = (int64_t{3} << 32) | 0xFFFFFFFF;
  record.count2 = 12;
  info_->SetRecord(record);
  LONG low = 0;
  ASSERT_EQ(info_->get_Count1(&low), S_OK);
  EXPECT_EQ(low, -1);
  ASSERT_EQ(info_->get_Count2(&low), S_OK);
  EXPECT_EQ(low, 12);
  double whole = 0;
  ASSERT_EQ(info_->get_Count1Ex(&whole), S_OK);
  // An exact comparison is fine, because a double holds every integer up to 2^53 without rounding.
  EXPECT_EQ(whole, 17179869183.0);
  LONGLONG exact = 0;
  ASSERT_EQ(info_->GetCount1(&exact), S_OK);
  EXPECT_EQ(exact, record.count1);
}

// Dates are counted in days, so 45000.25 is six in the morning of day 45000. Only
// GetUpdateTimeLocal shifts its result: 45001.5 is noon in UTC and becomes 17:00 with the suite's
// five-hour offset.
TEST_F(CubeInfoInterfacesTest, DatesAreUTCAndTheNoDateValueIsEmpty) {
  CubeInfoRecord record;
  record.creationTime = ZrDataType::DateTime(45000.25);
  record.updateTime = ZrDataType::DateTime(45001.5);
  record.lastHitTime = ZrDataType::DateTime(45002.75);
  info_->SetRecord(record);
  struct Case {
    const char* name;
    // The getters sit in closures so that the same table serves both loops, first with dates set
    // and then without.
    std::function<HRESULT(VARIANT*)> get;
    double expected;
  };
  ICLYRCubeInfo* native = info_.Get();
  const Case cases[] = {
      {"CreationTime", [&](VARIANT* v) { return native->get_CreationTime(v); }, 45000.25},
      {"UpdateTime", [&](VARIANT* v) { return native->get_UpdateTime(v); }, 45001.5},
      {"LastHitTime", [&](VARIANT* v) { return native->get_LastHitTime(v); }, 45002.75},
      {"GetUpdateTimeLocal", [&](VARIANT* v) { return native->GetUpdateTimeLocal(v); },
       45001.5 + 5.0 / 24.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT value;
    ASSERT_EQ(c.get(&value), S_OK);
    ASSERT_EQ(value.vt, VT_DATE);
    // The tolerance of 1e-9 days is about 0.09 milliseconds; it absorbs the rounding of 5.0 / 24.0
    // and of the conversion to local time.
    EXPECT_NEAR(value.date, c.expected, 1e-9);
  }

  // A default record carries no dates, so the getters must succeed with VT_EMPTY rather than fail
  // or give day zero.
  info_->SetRecord(CubeInfoRecord{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT value;
    // Set to another type first, so that VT_EMPTY can only come from the getter.
    value.vt = VT_I4;
    ASSERT_EQ(c.get(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
  }
  // Starts as a real date, so IsNoDate below proves that the value was overwritten.
  ZrDataType::DateTime copied(1.0);
  EXPECT_EQ(info_->GetUpdateTime(copied), S_OK);
  EXPECT_TRUE(copied.IsNoDate());
}

TEST_F(CubeInfoInterfacesTest, LocalesAndConnectionsComeAsArraysInOrder) {
  const CubeInfoRecord record = SampleRecord();
  info_->SetRecord(record);

  SAFEARRAY* array = nullptr;
  ASSERT_EQ(info_->get_Locales(&array), S_OK);
  VARTYPE type = VT_EMPTY;
  // The automation array holds unsigned 32-bit elements, while GetLocales below gives the same ids
  // as signed LONGs.
  SafeArrayGetVartype(array, &type);
  EXPECT_EQ(type, VT_UI4);
  LONG lower = -1;
  SafeArrayGetLBound(array, 1, &lower);
  EXPECT_EQ(lower, 0);
  // rgsabound[0].cElements is the element count of the single dimension, so pvData plus that count
  // is the end of the range.
  std::vector<ULONG> shown(static_cast<const ULONG*>(array->pvData),
                           static_cast<const ULONG*>(array->pvData) + array->rgsabound[0].cElements);
  EXPECT_EQ(shown, (std::vector<ULONG>{1033, 1036, 2052}));
  SafeArrayDestroy(array);

  LONG count = 0;
  LONG* locales = nullptr;
  ASSERT_EQ(info_->GetLocales(&count, &locales), S_OK);
  EXPECT_EQ(std::vector<LONG>(locales, locales + count), (std::vector<LONG>{1033, 1036, 2052}));
  CoTaskMemFree(locales);

  // The two arrays run in parallel: the login at index i belongs to the connection at index i, in
  // the order in which the record's own container is walked.
  GUID* connections = nullptr;
  GUID* logins = nullptr;
  ASSERT_EQ(info_->GetDBConnectionIDs(&count, &connections, &logins), S_OK);
  ASSERT_EQ(count, 2);
  size_t i = 0;
  for (const auto& [connection, login] : record.user.DBConnectionIDs()) {
    EXPECT_EQ(connections[i], connection);
    EXPECT_EQ(logins[i], login);
    ++i;
  }
  CoTaskMemFree(connections);
  CoTaskMemFree(logins);

  SAFEARRAY* connectionTexts = nullptr;
  SAFEARRAY* loginTexts = nullptr;
  ASSERT_EQ(info_->get_DBConnection(&connectionTexts, &loginTexts), S_OK);
  ASSERT_EQ(connectionTexts->rgsabound[0].cElements, 2u);
  // With two entries, index 1 is the last one, which is what rbegin gives.
  EXPECT_EQ(ZrCOM::BstrView(static_cast<BSTR*>(loginTexts->pvData)[1]),
            ZrBase::Guid2String(record.user.DBConnectionIDs().rbegin()->second));
  // Destroying an array of BSTRs also frees the strings in it, so they are not freed one by one.
  SafeArrayDestroy(connectionTexts);
  SafeArrayDestroy(loginTexts);
}

TEST_F(CubeInfoInterfacesTest, EveryGetterRefusesANullOutPointer) {
  ILYRCubeInfo4* a = info_.Get();
  ICLYRCubeInfo* n = info_.Get();
  SAFEARRAY* array = nullptr;
  LONG count = 0;
  LONG* locales = nullptr;
  GUID* guids = nullptr;
  // Methods with several out pointers appear once for each of them, with the others valid, so a
  // check missing for just one pointer is caught.
  const std::vector<std::function<HRESULT()>> calls = {
      [&] { return a->get_ID(nullptr); },          [&] { return a->get_DefinitionID(nullptr); },
      [&] { return a->get_Name(nullptr); },        [&] { return a->get_Status(nullptr); },
      [&] { return a->get_Size(nullptr); },        [&] { return a->get_TotalHitCount(nullptr); },
      [&] { return a->get_HitCount(nullptr); },    [&] { return a->get_CreationTime(nullptr); },
      [&] { return a->get_UpdateTime(nullptr); },  [&] { return a->get_UseCount(nullptr); },
      [&] { return a->get_JobID(nullptr); },       [&] { return a->get_PromptAnswers(nullptr); },
      [&] { return a->get_FileName(nullptr); },    [&] { return a->get_DataVersionID(nullptr); },
      [&] { return a->get_ServerName(nullptr); },  [&] { return a->get_Locales(nullptr); },
      [&] { return a->get_PersistedSize(nullptr); },
      [&] { return a->get_DBConnection(nullptr, &array); },
      [&] { return a->get_DBConnection(&array, nullptr); },
      [&] { return a->get_OwnerName(nullptr); },   [&] { return a->get_DefinitionVersionID(nullptr); },
      [&] { return a->get_QueryStatistics(nullptr); },
      [&] { return a->get_LastHitTime(nullptr); }, [&] { return a->get_OwnerID(nullptr); },
      [&] { return a->get_Count1(nullptr); },      [&] { return a->get_Count2(nullptr); },
      [&] { return a->get_Count1Ex(nullptr); },    [&] { return a->get_Count2Ex(nullptr); },
      [&] { return n->GetID(nullptr); },           [&] { return n->GetDefinitionID(nullptr); },
      [&] { return n->GetDataVersionID(nullptr); },
      [&] { return n->GetLocales(nullptr, &locales); },
      [&] { return n->GetLocales(&count, nullptr); },
      [&] { return n->GetDBConnectionIDs(nullptr, &guids, &guids); },
      [&] { return n->GetDBConnectionIDs(&count, nullptr, &guids); },
      [&] { return n->GetDBConnectionIDs(&count, &guids, nullptr); },
      [&] { return n->GetRelatedObjectID(nullptr); }, [&] { return n->GetDefinitionVersionID(nullptr); },
      [&] { return n->GetQueryStatistics(nullptr); }, [&] { return n->GetOwnerID(nullptr); },
      [&] { return n->GetUpdateTimeLocal(nullptr); }, [&] { return n->GetDefinitionFlag(nullptr); },
      [&] { return n->GetCount1(nullptr); },       [&] { return n->GetCount2(nullptr); },
  };
  // The index in the message identifies the failing call, since the closures have no names.
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), E_POINTER) << "call " << i;
}

TEST_F(CubeInfoInterfacesTest, CopyLeavesOwnerIdCountsAndFlag) {
  auto source = NewCubeInfo();
  const CubeInfoRecord sample = SampleRecord();
  source->SetRecord(sample);
  // The target gets its own values for the four fields that a copy must leave alone; the expected
  // record is the sample with just these four put back.
  CubeInfoRecord own;
  own.ownerId = ZrCOM::MakeGuid("99999999-0000-0000-0000-000000000000");
  own.count1 = 1;
  own.count2 = 2;
  own.definitionFlag = false;
  info_->SetRecord(own);

  info_->CopyCubeInfoFields(*source.Get());
  CubeInfoRecord expected = sample;
  expected.ownerId = own.ownerId;
  expected.count1 = 1;
  expected.count2 = 2;
  expected.definitionFlag = false;
  cube_info_test::ExpectSameFields(info_->GetRecord(), expected);

  info_->CopyCubeInfoFields(*info_.Get());  // onto itself: nothing changes
  cube_info_test::ExpectSameFields(info_->GetRecord(), expected);
}

}  // namespace
