/*
 * Stores an error object in the calling thread's slot and reads it back, with a second thread
 * using its own slot in between. MakeError builds an object through ICreateErrorInfo and returns
 * its IErrorInfo side, while DescriptionOf reads the text out again. GetErrorInfo empties the
 * slot, so the order of the calls decides what each check sees.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"

namespace {

ZrCOM::ComPtr<IErrorInfo> MakeError(const char16_t* description) {
  ZrCOM::ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(create.Receive()), S_OK);
  create->SetGUID(IID_IErrorInfo);
  create->SetSource(u"CubeServer.LYRCubeServer.1");
  create->SetDescription(description);
  ZrCOM::ComPtr<IErrorInfo> info;
  EXPECT_EQ(create.As(&info), S_OK);
  return info;
}

std::u16string DescriptionOf(IErrorInfo* info) {
  ZrCOM::Bstr text;
  EXPECT_EQ(info->GetDescription(text.Receive()), S_OK);
  return text.ToU16String();
}

TEST(ErrorInfoTest, KeptPerThreadAndTakenOnce) {
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"main thread failure").Get()), S_OK);

  std::u16string otherSawBefore = u"unset";
  std::thread other([&otherSawBefore] {
    ZrCOM::ComPtr<IErrorInfo> none;
    otherSawBefore = GetErrorInfo(0, none.Receive()) == S_FALSE && !none ? u"none" : u"some";
    // This error stays in the other thread's slot and must not replace the one the main thread
    // takes after the join.
    SetErrorInfo(0, MakeError(u"other thread failure").Get());
  });
  other.join();
  EXPECT_EQ(otherSawBefore, u"none");

  ZrCOM::ComPtr<IErrorInfo> taken;
  ASSERT_EQ(GetErrorInfo(0, taken.Receive()), S_OK);
  EXPECT_EQ(DescriptionOf(taken.Get()), u"main thread failure");
  GUID guid = GUID_NULL;
  EXPECT_EQ(taken->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, IID_IErrorInfo);
  ZrCOM::Bstr helpFile;
  EXPECT_EQ(taken->GetHelpFile(helpFile.Receive()), S_OK);
  // MakeError sets no help file, which reads as success with a null string.
  EXPECT_TRUE(helpFile.IsNull());

  ZrCOM::ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, again.Receive()), S_FALSE);  // the slot was cleared
  EXPECT_FALSE(again);
  EXPECT_EQ(SetErrorInfo(0, taken.Get()), S_OK);
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);  // clears
  EXPECT_EQ(GetErrorInfo(0, again.Receive()), S_FALSE);
}

}  // namespace
