// ZrResource::MessageFormatter: collects the arguments of one message and
// fills them into a template's numbered placeholders ("%1", "%2", ...) in one
// pass. An argument is never read as a template: a "%1" inside an argument
// stays as it is.
//
//   std::unique_ptr<ZrResource::MessageFormatter> formatter = ZrResource::GetMessageFormatter();
//   *formatter << u"C:\\cubes\\a.cube" << int32_t{5};
//   std::string text = formatter->Format(u"Cannot open %1 (error %2).");
//
// A class that overrides the virtual operator<< overloads hides the
// non-virtual text overloads below; it brings them back with
// `using ZrResource::MessageFormatter::operator<<;`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"

namespace ZrResource {

class MessageFormatter {
 public:
  using Manipulator = MessageFormatter& (*)(MessageFormatter&);

  virtual ~MessageFormatter() = default;

  // The template with the arguments filled in, as UTF-8.
  virtual std::string Format(std::u16string_view messageTemplate) = 0;
  // Integer arguments that follow are written in `radix` (10, 16 or 8),
  // zero-padded to `width` digits. (10, 0) is the default.
  virtual void SetNumberFormat(int16_t radix, int16_t width) = 0;
  // Drops the arguments and resets the number format.
  virtual void Clear() = 0;

  virtual MessageFormatter& operator<<(uint64_t value) = 0;
  virtual MessageFormatter& operator<<(int64_t value) = 0;
  virtual MessageFormatter& operator<<(Manipulator manipulator) = 0;
  virtual MessageFormatter& operator<<(const GUID& value) = 0;
  virtual MessageFormatter& operator<<(std::string_view utf8) = 0;
  virtual MessageFormatter& operator<<(std::u16string_view text) = 0;
  virtual MessageFormatter& operator<<(const void* pointer) = 0;
  virtual MessageFormatter& operator<<(double value) = 0;
  virtual MessageFormatter& operator<<(uint32_t value) = 0;
  virtual MessageFormatter& operator<<(int32_t value) = 0;
  virtual MessageFormatter& operator<<(bool value) = 0;

  // Text pointers would otherwise be taken as plain pointers; null is empty.
  MessageFormatter& operator<<(const char* utf8) { return *this << std::string_view(utf8 ? utf8 : ""); }
  MessageFormatter& operator<<(const char16_t* text) { return *this << std::u16string_view(text ? text : u""); }
  MessageFormatter& operator<<(const std::string& utf8) { return *this << std::string_view(utf8); }
  MessageFormatter& operator<<(const std::u16string& text) { return *this << std::u16string_view(text); }
};

// Manipulators: integers that follow in upper-case hexadecimal, or decimal.
MessageFormatter& Hex(MessageFormatter& formatter);
MessageFormatter& Dec(MessageFormatter& formatter);

// The resource library's formatter: keeps each argument as text.
class ArgumentFormatter : public MessageFormatter {
 public:
  using MessageFormatter::operator<<;

  std::string Format(std::u16string_view messageTemplate) override;
  std::u16string FormatWide(std::u16string_view messageTemplate) const;
  void SetNumberFormat(int16_t radix, int16_t width) override;
  void Clear() override;

  MessageFormatter& operator<<(uint64_t value) override;
  MessageFormatter& operator<<(int64_t value) override;
  MessageFormatter& operator<<(Manipulator manipulator) override;
  MessageFormatter& operator<<(const GUID& value) override;
  MessageFormatter& operator<<(std::string_view utf8) override;
  MessageFormatter& operator<<(std::u16string_view text) override;
  MessageFormatter& operator<<(const void* pointer) override;
  MessageFormatter& operator<<(double value) override;
  MessageFormatter& operator<<(uint32_t value) override;
  MessageFormatter& operator<<(int32_t value) override;
  MessageFormatter& operator<<(bool value) override;

  const std::vector<std::u16string>& GetArguments() const { return arguments_; }

 private:
  MessageFormatter& Add(std::u16string text);

  std::vector<std::u16string> arguments_;
  int radix_ = 10;
  int width_ = 0;
};

// A new, empty formatter for one message. Each caller gets its own, so
// reports raised at the same time on several threads never mix arguments.
std::unique_ptr<MessageFormatter> GetMessageFormatter();

}  // namespace ZrResource
