// The messages the file layer throws and collects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/message.h"

namespace ZrFileSystem {

// The id of every server-domain message of the file layer.
constexpr uint32_t kFileMessageId = 0x12345678;

// A server-domain message with `text` whose cause is the Windows error.
// Arguments streamed in afterwards fill the outer text.
ZrBase::Message ServerError(std::u16string_view text, uint32_t windowsError);
// The same without a Windows cause.
ZrBase::Message ServerMessage(std::u16string_view text);
// The exception of the low-level steps: domain unknown, id = the Windows
// error, text = `what`, a line feed and the system's description of the code.
ZrBase::MessageException SystemException(std::u16string_view what, uint32_t windowsError);

}  // namespace ZrFileSystem
