// The messaging stand-in: a write message's items read back through its read
// message, and what a message refuses once finished or turned into a read
// message.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/messages/messages.h"
#include "platform/serialization/com_block_stream.h"

namespace {

using ZrCOM::ComPtr;
using ZrMessage::ICLYRReadMessage;
using ZrMessage::ICLYRWriteMessage;

ComPtr<ICLYRWriteMessage> NewMessage() {
  ComPtr<ICLYRWriteMessage> message;
  EXPECT_EQ(ZrMessage::CreateWriteMessage(message.Receive()), S_OK);
  return message;
}

ComPtr<ICLYRWriteBlockStream> WriteStreamOf(ICLYRWriteMessage& message) {
  ComPtr<ICLYRWriteBlockStream> stream;
  EXPECT_EQ(message.GetWriteStream(stream.Receive()), S_OK);
  return stream;
}

TEST(Messages, TextsOfEveryLengthReadBackAsWritten) {
  // Empty, a braced id, and one longer than the message's first chunk.
  const std::u16string texts[] = {u"", u"{11111111-2222-4333-8444-555555555555}", std::u16string(700, u'x') + u"end"};
  auto message = NewMessage();
  auto out = WriteStreamOf(*message.Get());
  for (const auto& text : texts) {
    ZrCOM::Bstr value(text);
    ASSERT_EQ(out->WriteString(value.Get()), S_OK);
  }
  ASSERT_EQ(out->WriteInt(7), S_OK);
  ComPtr<ICLYRReadMessage> read;
  ASSERT_EQ(message->ToReadMessage(read.Receive()), S_OK);
  ComPtr<ICLYRReadBlockStream> in;
  ASSERT_EQ(read->GetReadStream(in.Receive()), S_OK);
  for (const auto& text : texts) {
    ZrCOM::Bstr value;
    ASSERT_EQ(in->ReadString(value.Receive()), S_OK);
    EXPECT_FALSE(value.IsNull());
    EXPECT_EQ(value.View(), text);
  }
  // The next item is an integer: a text read is refused and leaves no text.
  BSTR wrong = nullptr;
  EXPECT_LT(in->ReadString(&wrong), 0);
  EXPECT_EQ(wrong, nullptr);
  LONG value = 0;
  ASSERT_EQ(in->ReadInt(&value), S_OK);
  EXPECT_EQ(value, 7);
}

TEST(Messages, AFinishedOrReadMessageTakesNoMoreItems) {
  auto finished = NewMessage();
  ASSERT_EQ(finished->Finish(), S_OK);
  ASSERT_EQ(finished->Finish(), S_OK);
  ComPtr<ICLYRWriteBlockStream> refused;
  EXPECT_EQ(finished->GetWriteStream(refused.Receive()), E_UNEXPECTED);
  EXPECT_FALSE(refused);
  LONG finishes = 0;
  ASSERT_EQ(finished->GetFinishCount(&finishes), S_OK);
  EXPECT_EQ(finishes, 2);

  // A stream handed out before the message became a read message refuses
  // every later write; the message hands out no stream and no second read.
  auto message = NewMessage();
  auto early = WriteStreamOf(*message.Get());
  ASSERT_EQ(early->WriteInt(1), S_OK);
  ComPtr<ICLYRReadMessage> read;
  ASSERT_EQ(message->ToReadMessage(read.Receive()), S_OK);
  EXPECT_LT(early->WriteInt(2), 0);
  EXPECT_EQ(message->GetWriteStream(refused.Receive()), E_UNEXPECTED);
  ComPtr<ICLYRReadMessage> again;
  EXPECT_EQ(message->ToReadMessage(again.Receive()), E_UNEXPECTED);
  EXPECT_FALSE(again);
  ComPtr<ICLYRReadBlockStream> in;
  ASSERT_EQ(read->GetReadStream(in.Receive()), S_OK);
  LONG value = 0;
  ASSERT_EQ(in->ReadInt(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_LT(in->ReadInt(&value), 0);
}

}  // namespace
