// Packing an error into the reply message of the request context.
#include <cstdint>

#include "CubeServer/component/process_context.h"
#include "platform/messages/message_packer.h"

namespace {

// True when the error stream starts with an error of `code` packed already.
// Leaves the stream at its end; false also when it cannot be put there.
bool AlreadyPacked(ZrMessage::ICLYRWriteMessage& reply, HRESULT code, bool& canPack) {
  canPack = true;
  LONG kind = 2;
  if (FAILED(reply.GetKind(&kind)) || kind != ZrMessage::kMessageKindWithErrorStream) return false;
  ZrCOM::ComPtr<ZrMessage::ICLYRMessageStream> stream;
  if (FAILED(reply.GetErrorStream(code, stream.Receive())) || !stream) return false;
  stream->Rewind();
  ZrCOM::ComPtr<IStream> bytes;
  bool packed = false;
  if (SUCCEEDED(stream.As(&bytes)) && bytes) {
    int32_t head[2] = {0, 0};
    ULONG read = 0;
    if (SUCCEEDED(bytes->Read(head, sizeof head, &read)) && read == sizeof head) {
      packed = head[0] == kPackedErrorMagic && head[1] == code;
    }
    if (FAILED(bytes->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, nullptr))) canPack = false;
  }
  return packed;
}

}  // namespace

HRESULT CLYRProcessContext::PackError(HRESULT code, const char16_t* moduleName, LONG argument) {
  (void)argument;  // the host's own value, not packed
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> reply;
  if (FAILED(GetReplyMessage(reply.Receive())) || !reply) return code;
  bool canPack = true;
  if (AlreadyPacked(*reply.Get(), code, canPack) || !canPack) return code;
  { KPLMessagePacker packer(reply.Get(), moduleName == nullptr ? u"" : moduleName, code); }
  return code;
}
