/*
 * Wraps a formatter obtained from ZrResource and forwards every override to it, so arguments,
 * number format and the finished text all come from that one inner object.
 */
#include "CubeServer/component/message_formatter.h"

namespace LYRComError {

// The code is stored for GetCode() and not fed as an argument; a template that shows it needs the
// caller to stream it.
MessageFormatter::MessageFormatter(HRESULT code) : code_(code), arguments_(ZrResource::GetMessageFormatter()) {}

MessageFormatter::~MessageFormatter() = default;

std::string MessageFormatter::Format(std::u16string_view messageTemplate) {
  return arguments_->Format(messageTemplate);
}

void MessageFormatter::SetNumberFormat(int16_t radix, int16_t width) { arguments_->SetNumberFormat(radix, width); }

void MessageFormatter::Clear() { arguments_->Clear(); }

// Feed returns this wrapper, not the inner formatter, so each further << in a chain comes back
// through these overrides.
ZrResource::MessageFormatter& MessageFormatter::operator<<(uint64_t value) { return Feed(value); }
ZrResource::MessageFormatter& MessageFormatter::operator<<(int64_t value) { return Feed(value); }
// Run on the wrapper instead of being fed to the inner formatter, so the virtual calls it makes
// pass through the overrides here.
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
