// The exceptions of the block-stream library. Each is a ZrBase::Message (of the
// server domain) whose id is the status code the COM stream adapters return
// for it, so a caller that catches ZrBase::Message catches these too; callers
// that give one of them its own code catch it first.
#pragma once

#include <string>

#include "platform/base/message.h"
#include "platform/com/types.h"

namespace ZrSerialization {

// The bytes are not what a writer wrote: damaged, truncated, of another kind
// than the read asks for, or not a block stream at all.
constexpr HRESULT kReadFault = MakeHResult(0x8003001Eu);
// Writing failed: the stream is finished, an item is too large, or memory was
// refused.
constexpr HRESULT kWriteFault = MakeHResult(0x8003001Du);
// The stream was used against its rules (an end without a begin, a read
// after the stream was handed on).
constexpr HRESULT kStreamMisuse = STG_E_INVALIDFUNCTION;

class ReadStreamException : public ZrBase::MessageException {
 public:
  explicit ReadStreamException(std::u16string text, HRESULT id = kReadFault)
      : ZrBase::MessageException(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(id), std::move(text)) {}
};

class WriteStreamException : public ZrBase::MessageException {
 public:
  explicit WriteStreamException(std::u16string text, HRESULT id = kWriteFault)
      : ZrBase::MessageException(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(id), std::move(text)) {}
};

class SerializationException : public ZrBase::MessageException {
 public:
  explicit SerializationException(std::u16string text, HRESULT id = kStreamMisuse)
      : ZrBase::MessageException(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(id), std::move(text)) {}
};

}  // namespace ZrSerialization

namespace ZrSerialization {

// Builds an exception from a text with "%1".. placeholders and its arguments
// and throws it: Throw<ReadStreamException>(u"... %1 ...", offset).
template <class Exception, class... Arguments>
[[noreturn]] void Throw(std::u16string text, const Arguments&... arguments) {
  Exception exception(std::move(text));
  ((exception << arguments), ...);
  throw exception;
}

// The same with a status code of its own.
template <class Exception, class... Arguments>
[[noreturn]] void ThrowCode(HRESULT code, std::u16string text, const Arguments&... arguments) {
  Exception exception(std::move(text), code);
  ((exception << arguments), ...);
  throw exception;
}

}  // namespace ZrSerialization
