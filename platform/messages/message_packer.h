// KPLMessagePacker: packs an error (its code, the reporting module, its
// message key and its arguments) into a reply message's error stream, so
// that the error travels back to whoever sent the request. The packer is a
// message formatter: it receives the same arguments as the report's own
// formatter and writes them when it is destroyed.
//
// Layout, appended to the error stream (little-endian):
//   Int32 25735 (0x6487), Int32 code, text module, text key,
//   Int32 argument count, that many texts
// where a text is a UInt32 count of UTF-16 units followed by the units.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/messages/messages.h"
#include "platform/resource/message_formatter.h"

inline constexpr LONG kPackedErrorMagic = 25735;

class KPLMessagePacker : public ZrResource::ArgumentFormatter {
 public:
  KPLMessagePacker(ZrMessage::ICLYRWriteMessage* message, std::u16string_view moduleName, HRESULT code);
  ~KPLMessagePacker() override;
  KPLMessagePacker(const KPLMessagePacker&) = delete;
  KPLMessagePacker& operator=(const KPLMessagePacker&) = delete;

  // The message key travels with the error.
  void SetMessageKey(std::string_view key) { key_ = std::string(key); }

 private:
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> message_;
  std::u16string moduleName_;
  HRESULT code_;
  std::string key_;
};

// One packed error as a reader sees it.
struct PackedError {
  HRESULT code = S_OK;
  std::u16string moduleName;
  std::string key;
  std::vector<std::u16string> arguments;
};

// The errors packed into a write message, in order. A damaged stream gives
// E_FAIL with the errors read before the damage.
HRESULT ReadPackedErrors(ZrMessage::ICLYRWriteMessage* message, std::vector<PackedError>& errors);
