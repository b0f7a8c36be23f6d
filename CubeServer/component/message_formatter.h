// LYRComError: how a failing operation reports its error to the caller.
//
//   LYRComError::MessageFormatter formatter(KPL_CUBE_FILE);
//   formatter << path << errorCode;            // in the order of "%1", "%2", ...
//   return LYRComError::ReportCubeServerError(KPL_CUBE_FILE, formatter);
//
// ReportError turns the code and its message key into a text through the
// router's message catalogue, logs the text with the code, sets the calling
// thread's COM error information (the interface id, the ProgID of the class as
// its source, the text in the thread's language) and returns the code it was
// given. A failure passed on from a called operation is raised again with the
// key "hr": ReportPassedOnError(hr, formatter).
//
// On a thread that serves a request with a request context, the formatter
// also packs the error (code, key and arguments) into the request's reply
// message, so that it travels back to the requester.
#pragma once

#include <memory>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/log/router.h"
#include "platform/resource/message_formatter.h"

class KPLMessagePacker;

namespace LYRComError {

// Collects the arguments of one report. Each formatter has its own argument
// list, so reports raised at the same time never mix their arguments.
class MessageFormatter : public ZrResource::MessageFormatter {
 public:
  using ZrResource::MessageFormatter::operator<<;

  explicit MessageFormatter(HRESULT code);
  ~MessageFormatter() override;
  MessageFormatter(const MessageFormatter&) = delete;
  MessageFormatter& operator=(const MessageFormatter&) = delete;

  HRESULT GetCode() const { return code_; }
  // The key the error is reported with; ReportError sets it.
  void SetMessageKey(std::string_view key);
  // Whether the error is packed into a reply message.
  bool IsPacking() const { return static_cast<bool>(packer_); }

  std::string Format(std::u16string_view messageTemplate) override;
  void SetNumberFormat(int16_t radix, int16_t width) override;
  void Clear() override;

  ZrResource::MessageFormatter& operator<<(uint64_t value) override;
  ZrResource::MessageFormatter& operator<<(int64_t value) override;
  ZrResource::MessageFormatter& operator<<(Manipulator manipulator) override;
  ZrResource::MessageFormatter& operator<<(const GUID& value) override;
  ZrResource::MessageFormatter& operator<<(std::string_view utf8) override;
  ZrResource::MessageFormatter& operator<<(std::u16string_view text) override;
  ZrResource::MessageFormatter& operator<<(const void* pointer) override;
  ZrResource::MessageFormatter& operator<<(double value) override;
  ZrResource::MessageFormatter& operator<<(uint32_t value) override;
  ZrResource::MessageFormatter& operator<<(int32_t value) override;
  ZrResource::MessageFormatter& operator<<(bool value) override;

 private:
  // Every argument goes to the resource library's formatter, then to the packer.
  template <class T>
  ZrResource::MessageFormatter& Feed(T value);

  const HRESULT code_;
  std::unique_ptr<ZrResource::MessageFormatter> arguments_;  // the resource library's formatter
  std::unique_ptr<KPLMessagePacker> packer_;                 // null without a request context
};

// Logs, sets the error information and returns `code`, always. Exceptions of
// the catalogue and the formatter pass through; failures while setting the
// error information are ignored.
HRESULT ReportError(REFCLSID clsid, REFIID iid, HRESULT code, MessageFormatter& formatter, std::string_view key,
                    ZrLog::Router& router);

// The usual site: the class id of CLYRCubeServer, the interface id of
// ICLYRCubeServer and the ("COM", "Error") router of the module globals. The
// key defaults to the code's own key (status_codes.h).
HRESULT ReportCubeServerError(HRESULT code, MessageFormatter& formatter);
HRESULT ReportCubeServerError(HRESULT code, MessageFormatter& formatter, std::string_view key);
// A failure of a called operation raised again with the key "hr".
HRESULT ReportPassedOnError(HRESULT code, MessageFormatter& formatter);

}  // namespace LYRComError
