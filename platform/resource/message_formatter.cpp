/*
 * Collects message arguments as finished text and fills them into a template on request. Each
 * streamed value is converted at once with the number format then in force and appended through
 * Add, so its position decides its placeholder number. Formatting leaves the arguments in place,
 * and the same set can fill several templates until Clear is called.
 */
#include "platform/resource/message_formatter.h"

#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/resource/argument_text.h"

namespace ZrResource {

// Also resets the width to 0, so a padding set earlier is lost. Streaming 255, Hex, 255 as int32_t
// stores "255" and "FF".
MessageFormatter& Hex(MessageFormatter& formatter) {
  formatter.SetNumberFormat(16, 0);
  return formatter;
}

MessageFormatter& Dec(MessageFormatter& formatter) {
  formatter.SetNumberFormat(10, 0);
  return formatter;
}

std::string ArgumentFormatter::Format(std::u16string_view messageTemplate) {
  return ZrBase::WideCharToUTF8Lossy(FormatWide(messageTemplate));
}

std::u16string ArgumentFormatter::FormatWide(std::u16string_view messageTemplate) const {
  return ZrBase::FormatPlaceholders(messageTemplate, arguments_);
}

// Affects only integers added afterwards, since earlier ones are already text. An unsupported
// radix becomes 10 and a negative width 0.
void ArgumentFormatter::SetNumberFormat(int16_t radix, int16_t width) {
  radix_ = radix == 16 || radix == 8 ? radix : 10;
  width_ = width < 0 ? 0 : width;
}

void ArgumentFormatter::Clear() {
  arguments_.clear();
  radix_ = 10;
  width_ = 0;
}

// Returns the interface type, so a chain of << goes on through the virtual overloads.
MessageFormatter& ArgumentFormatter::Add(std::u16string text) {
  arguments_.push_back(std::move(text));
  return *this;
}

MessageFormatter& ArgumentFormatter::operator<<(uint64_t value) {
  return Add(ArgumentText::FromUnsigned(value, radix_, width_));
}
MessageFormatter& ArgumentFormatter::operator<<(int64_t value) {
  return Add(ArgumentText::FromSigned(value, radix_, width_));
}
// Runs the manipulator on this formatter and stores nothing, so Hex or Dec between two arguments
// does not shift the placeholder numbers.
MessageFormatter& ArgumentFormatter::operator<<(Manipulator manipulator) { return manipulator(*this); }
MessageFormatter& ArgumentFormatter::operator<<(const GUID& value) { return Add(ArgumentText::FromGuid(value)); }
MessageFormatter& ArgumentFormatter::operator<<(std::string_view utf8) { return Add(ArgumentText::FromNarrow(utf8)); }
MessageFormatter& ArgumentFormatter::operator<<(std::u16string_view text) { return Add(std::u16string(text)); }
MessageFormatter& ArgumentFormatter::operator<<(const void* pointer) { return Add(ArgumentText::FromPointer(pointer)); }
MessageFormatter& ArgumentFormatter::operator<<(double value) { return Add(ArgumentText::FromDouble(value)); }
MessageFormatter& ArgumentFormatter::operator<<(uint32_t value) {
  return Add(ArgumentText::FromUnsigned(value, radix_, width_));
}
MessageFormatter& ArgumentFormatter::operator<<(int32_t value) {
  // A negative status code shown in hex keeps its 32 bits (8004100A).
  if (radix_ != 10) return Add(ArgumentText::FromUnsigned(static_cast<uint32_t>(value), radix_, width_));
  // Only base 10 arrives here; widening to 64 bits keeps the sign, so -5 stays "-5".
  return Add(ArgumentText::FromSigned(value, radix_, width_));
}
MessageFormatter& ArgumentFormatter::operator<<(bool value) { return Add(ArgumentText::FromBool(value)); }

std::unique_ptr<MessageFormatter> GetMessageFormatter() { return std::make_unique<ArgumentFormatter>(); }

}  // namespace ZrResource
