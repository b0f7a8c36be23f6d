/*
 * Feeds the arguments of one error report to two receivers: the resource library's formatter,
 * which makes the text, and a packer that writes the error into the reply message of the request
 * being served. The constructor settles whether there is a packer, and this does not change later.
 * Values pass through Feed, which serves the text formatter first and then the packer, so both see
 * them in the same order.
 */
#include "CubeServer/component/message_formatter.h"

#include "CubeServer/include/host/process_context.h"
#include "platform/com/com_ptr.h"
#include "platform/log/log_router.h"
#include "platform/messages/message_packer.h"

namespace LYRComError {

namespace {

// The name packed errors carry as their module.
constexpr std::u16string_view kPackedModuleName = u"MODULE";

// A packer over the reply message of the calling thread's request context;
// null when the thread serves no request or its context gives no reply.
std::unique_ptr<KPLMessagePacker> PackerOfCallingThread(HRESULT code) {
  // Attach takes over the reference the call returned without adding one. A failure at any step
  // below gives null, not an error, so the report is still made as text.
  const auto current = ZrCOM::ComPtr<IUnknown>::Attach(ZrLogRouter::GetLYRProcessContext());
  if (!current) return nullptr;
  ZrCOM::ComPtr<ICLYRProcessContext> context;
  if (FAILED(current.As(&context)) || !context) return nullptr;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> reply;
  if (FAILED(context->GetReplyMessage(reply.Receive())) || !reply) return nullptr;
  return std::make_unique<KPLMessagePacker>(reply.Get(), kPackedModuleName, code);
}

}  // namespace

// The thread that constructs the formatter decides which reply is written to, so it has to be
// built on the thread serving the request.
MessageFormatter::MessageFormatter(HRESULT code)
    : code_(code), arguments_(ZrResource::GetMessageFormatter()), packer_(PackerOfCallingThread(code)) {}

// The packer writes the error into the reply message as it goes.
MessageFormatter::~MessageFormatter() = default;

void MessageFormatter::SetMessageKey(std::string_view key) {
  if (packer_) packer_->SetMessageKey(key);
}

template <class T>
ZrResource::MessageFormatter& MessageFormatter::Feed(T value) {
  *arguments_ << value;
  if (packer_) *packer_ << value;
  // Returns this object, not `*arguments_`: in `formatter << path << errorCode` the second value
  // would otherwise go to the inner formatter alone and be absent from the reply.
  return *this;
}

std::string MessageFormatter::Format(std::u16string_view messageTemplate) {
  // Only the text needs the template; the packer is not involved.
  return arguments_->Format(messageTemplate);
}

void MessageFormatter::SetNumberFormat(int16_t radix, int16_t width) {
  arguments_->SetNumberFormat(radix, width);
  if (packer_) packer_->SetNumberFormat(radix, width);
}

// The packer is left alone, so arguments already packed stay in the reply.
void MessageFormatter::Clear() { arguments_->Clear(); }

ZrResource::MessageFormatter& MessageFormatter::operator<<(uint64_t value) { return Feed(value); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(int64_t value) { return Feed(value); }
// Applied to this object rather than to the inner formatter, so a number format it sets through
// SetNumberFormat reaches the packer as well.
ZrResource::MessageFormatter& MessageFormatter::operator<<(Manipulator manipulator) { return manipulator(*this); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(const GUID& value) { return Feed(value); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(std::string_view utf8) { return Feed(utf8); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(std::u16string_view text) { return Feed(text); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(const void* pointer) { return Feed(pointer); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(double value) { return Feed(value); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(uint32_t value) { return Feed(value); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(int32_t value) { return Feed(value); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(bool value) { return Feed(value); }

}  // namespace LYRComError
