/*
 * Builds the file layer's failures in two shapes: server-domain messages, optionally wrapped
 * around a Windows error, and flat exceptions that carry the Windows error as their id and its
 * description in their text.
 */
#include "CubeServer/filesystem/file_errors.h"

#include "platform/win32/last_error.h"

namespace ZrFileSystem {

ZrBase::Message ServerError(std::u16string_view text, uint32_t windowsError) {
  ZrBase::Message message(ZrBase::MESSAGE_DOMAIN_WIN32_API, windowsError);
  // The Windows error becomes the inner cause.
  message.WrapBy(ServerMessage(text));
  return message;
}

ZrBase::Message ServerMessage(std::u16string_view text) {
  return ZrBase::Message(ZrBase::MESSAGE_DOMAIN_SERVER, kFileMessageId, std::u16string(text));
}

ZrBase::MessageException SystemException(std::u16string_view what, uint32_t windowsError) {
  std::u16string text(what);
  text += u'\n';
  text += ZrBase::GetSystemErrorDescription(windowsError);
  return ZrBase::MessageException(ZrBase::MESSAGE_DOMAIN_UNKNOWN, windowsError, std::move(text));
}

}  // namespace ZrFileSystem
