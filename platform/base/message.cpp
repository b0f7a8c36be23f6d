/*
 * Builds, chains and prints error messages. The text and its arguments are stored apart and joined
 * only when the text is asked for. A message owns its cause, which forms a linear chain, and a
 * list of collected messages, which may each have causes and lists of their own. The full text
 * walks the causes first and then recurses into the collected messages.
 */
#include "platform/base/message.h"

#include "platform/base/utf.h"

namespace ZrBase {

Message::Message(int32_t domain, uint32_t id, std::u16string text)
    : domain_(domain), id_(id), text_(std::move(text)) {}

// The cause is held by unique_ptr, so it is cloned, which recursively clones the rest of the
// chain; the copy shares nothing with `other`.
Message::Message(const Message& other)
    : domain_(other.domain_),
      id_(other.id_),
      text_(other.text_),
      arguments_(other.arguments_),
      cause_(other.cause_ ? std::make_unique<Message>(*other.cause_) : nullptr),
      next_(other.next_) {}

Message& Message::operator=(const Message& other) {
  if (this != &other) {
    // Copying first leaves *this unchanged if the copy throws, and allows `other` to be a part of
    // *this, such as its own cause, which the move destroys.
    Message copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::u16string Message::GetText() const { return FormatPlaceholders(text_, arguments_); }

std::u16string Message::GetFullText() const {
  std::u16string full = GetText();
  for (const Message* cause = cause_.get(); cause != nullptr; cause = cause->cause_.get()) {
    std::u16string text = cause->GetText();
    // A cause without text still gets a line made from its id, such as "error 5".
    if (text.empty()) {
      text = u"error " + UTF8ToWideChar(std::to_string(cause->id_));
    }
    if (!full.empty()) full += u"\n";
    full += text;
  }
  for (const Message& collected : next_) {
    if (!full.empty()) full += u"\n";
    full += collected.GetFullText();
  }
  return full;
}

std::string Message::GetFullTextUTF8() const { return WideCharToUTF8Lossy(GetFullText()); }

void Message::SetDomainAndID(int32_t domain, uint32_t id) {
  domain_ = domain;
  id_ = id;
}

void Message::SetMessage(std::u16string text) {
  text_ = std::move(text);
  // The old arguments belonged to the old text and would otherwise fill the new placeholders.
  arguments_.clear();
}

Message& Message::operator<<(std::u16string_view argument) {
  arguments_.emplace_back(argument);
  return *this;
}

Message& Message::operator<<(const char16_t* argument) {
  return *this << std::u16string_view(argument ? argument : u"");
}

Message& Message::operator<<(uint64_t argument) {
  arguments_.push_back(UTF8ToWideChar(std::to_string(argument)));
  return *this;
}

Message& Message::operator<<(int64_t argument) {
  arguments_.push_back(UTF8ToWideChar(std::to_string(argument)));
  return *this;
}

Message& Message::WrapBy(Message outer) {
  // The content is moved out before *this is overwritten. It then goes to the end of the outer
  // message's cause chain, so causes that `outer` brought along survive: A wrapped by B with cause
  // C reads B, C, A.
  Message inner = std::move(*this);
  *this = std::move(outer);
  Message* last = this;
  while (last->cause_) last = last->cause_.get();
  last->cause_ = std::make_unique<Message>(std::move(inner));
  return *this;
}

Message& Message::PrependBy(Message front) {
  if (IsEmpty()) {
    *this = std::move(front);
    return *this;
  }
  Message rest = std::move(*this);
  *this = std::move(front);
  // The old collection goes in as one nested element, ahead of what `front` had collected.
  // Prepending B and then C to A prints C, B, A.
  next_.insert(next_.begin(), std::move(rest));
  return *this;
}

std::u16string FormatPlaceholders(std::u16string_view pattern, const std::vector<std::u16string>& arguments) {
  std::u16string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    // A "%" at the very end has nothing to introduce and is copied as it is.
    if (c != u'%' || i + 1 >= pattern.size()) {
      out.push_back(c);
      continue;
    }
    if (pattern[i + 1] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t number = 0;
    // Takes at most four digits, which also bounds `number` to 9999.
    while (j < pattern.size() && pattern[j] >= u'0' && pattern[j] <= u'9' && j - i <= 4) {
      number = number * 10 + static_cast<size_t>(pattern[j] - u'0');
      ++j;
    }
    // Only the "%" is copied here; the loop then copies the digits as ordinary text, so "%3" with
    // two arguments stays "%3".
    if (j == i + 1 || number == 0 || number > arguments.size()) {
      out.push_back(c);
      continue;
    }
    out += arguments[number - 1];
    // Stops on the last digit because the loop's ++i steps past it.
    i = j - 1;
  }
  return out;
}

}  // namespace ZrBase
