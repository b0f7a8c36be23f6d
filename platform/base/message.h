// ZrBase::Message: the error object the maker's libraries throw and collect.
// A message has a domain, an id and a text with numbered placeholders ("%1",
// "%2", ...) that the streamed-in arguments fill. Messages chain: WrapBy makes
// the current message the cause of a new outer one; PrependBy puts a message in
// front of a collection that is being filled by a failing operation.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ZrBase {

enum MessageDomain : int32_t {
  MESSAGE_DOMAIN_UNKNOWN = 0,
  MESSAGE_DOMAIN_WIN = 1,
  MESSAGE_DOMAIN_WIN32_API = 2,
  MESSAGE_DOMAIN_SERVER = 3,
};

class Message {
 public:
  Message() = default;
  Message(int32_t domain, uint32_t id, std::u16string text = {});

  Message(const Message& other);
  Message& operator=(const Message& other);
  Message(Message&&) noexcept = default;
  Message& operator=(Message&&) noexcept = default;
  virtual ~Message() = default;

  int32_t GetDomain() const { return domain_; }
  uint32_t GetID() const { return id_; }
  // The message's own text with its arguments substituted.
  std::u16string GetText() const;
  // The own text followed, one per line, by the texts of the causes and of the
  // messages collected behind this one.
  std::u16string GetFullText() const;
  std::string GetFullTextUTF8() const;

  bool IsEmpty() const { return domain_ == MESSAGE_DOMAIN_UNKNOWN && id_ == 0 && text_.empty() && !cause_ && next_.empty(); }
  const Message* GetCause() const { return cause_.get(); }
  // Messages put in front of this one by PrependBy, newest first.
  const std::vector<Message>& GetCollected() const { return next_; }

  void SetDomainAndID(int32_t domain, uint32_t id);
  void SetMessage(std::u16string text);

  // Arguments fill the placeholders in order.
  Message& operator<<(std::u16string_view argument);
  Message& operator<<(const char16_t* argument);
  Message& operator<<(uint64_t argument);
  Message& operator<<(uint32_t argument) { return *this << static_cast<uint64_t>(argument); }
  Message& operator<<(int64_t argument);
  Message& operator<<(int32_t argument) { return *this << static_cast<int64_t>(argument); }

  // *this becomes `outer`, with the previous *this as its cause.
  Message& WrapBy(Message outer);
  // Puts `front` in front of this collection: an empty collection becomes
  // `front`, a filled one keeps its content behind it.
  Message& PrependBy(Message front);

 private:
  int32_t domain_ = MESSAGE_DOMAIN_UNKNOWN;
  uint32_t id_ = 0;
  std::u16string text_;
  std::vector<std::u16string> arguments_;
  std::unique_ptr<Message> cause_;
  std::vector<Message> next_;
};

// An exception object that is a Message; catching ZrBase::Message catches it.
template <class Base>
class ExceptionImpl : public Base, public std::exception {
 public:
  using Base::Base;
  explicit ExceptionImpl(const Base& base) : Base(base) {}
  const char* what() const noexcept override {
    try {
      what_ = Base::GetFullTextUTF8();
    } catch (...) {
      what_ = "unprintable message";
    }
    return what_.c_str();
  }

 private:
  mutable std::string what_;
};

using MessageException = ExceptionImpl<Message>;

// Substitutes "%1".."%9" (and "%10" and up) in one pass: an argument that
// itself holds a placeholder is copied as it is, never expanded again. A
// placeholder without an argument stays in the text; "%%" gives one "%".
std::u16string FormatPlaceholders(std::u16string_view pattern, const std::vector<std::u16string>& arguments);

}  // namespace ZrBase
