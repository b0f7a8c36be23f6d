// The messaging library (ZrMessage): the request and response messages that
// the host's components exchange.
//
// A read message carries a serialized request as a block stream; a write
// message collects a response in a block stream and, beside it, a raw error
// stream into which KPLMessagePacker (message_packer.h) packs errors. Every
// write message made here is of kind 1 (a message with an error stream).
//
//   ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> request;
//   ZrMessage::CreateWriteMessage(request.Receive());
//   request->GetWriteStream(stream.Receive());  ... write the request ...
//   request->ToReadMessage(read.Receive());      // what a server reads
#pragma once

#include <string_view>

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/stream.h"
#include "platform/com/unknown.h"

struct ICLYRReadBlockStream;
struct ICLYRWriteBlockStream;

namespace ZrMessage {

struct ICLYRWriteMessage;

inline constexpr LONG kMessageKindWithErrorStream = 1;

// The raw error stream of a write message; it also answers IStream.
struct ICLYRMessageStream : IUnknown {
  COM_INTERFACE_IID(ICLYRMessageStream, "5D0C8E21-7A43-4B9E-9C61-2F8B3A0D4E17");
  static constexpr std::string_view kName = "ICLYRMessageStream";

  virtual HRESULT Rewind() = 0;  // 16

  static constexpr HostOperation kOperations[] = {
      {16, "Rewind"},
  };
};

struct ICLYRReadMessage : IUnknown {
  COM_INTERFACE_IID(ICLYRReadMessage, "8B7E2C44-19D5-4F0A-A3B6-6E1C9D2F7A58");
  static constexpr std::string_view kName = "ICLYRReadMessage";

  virtual HRESULT PassValue3(LONG value) = 0;                         // 3
  // The request's items, from their start; the stream stays the message's.
  virtual HRESULT GetReadStream(ICLYRReadBlockStream** stream) = 0;   // 4
  virtual HRESULT PassValue5(LONG value) = 0;                         // 5
  // The request's id (S_OK once the message holds a request).
  virtual HRESULT GetRequestId(LONG* id) = 0;                         // 17
  // A new empty write message for the reply.
  virtual HRESULT NewWriteMessageNotGoverned(ICLYRWriteMessage** reply) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {3, "PassValue3"},
      {4, "GetReadStream"},
      {5, "PassValue5"},
      {17, "GetRequestId"},
      {kUnpositionedBase + 0, "NewWriteMessageNotGoverned", false},
  };
};

struct ICLYRWriteMessage : IUnknown {
  COM_INTERFACE_IID(ICLYRWriteMessage, "C2A94F36-0B7D-4E85-B1F3-94D7E6A0C215");
  static constexpr std::string_view kName = "ICLYRWriteMessage";

  virtual HRESULT GetKind(LONG* kind) = 0;                                // 3
  // The response's items, appended in order.
  virtual HRESULT GetWriteStream(ICLYRWriteBlockStream** stream) = 0;     // 4
  virtual HRESULT SetPackFlag() = 0;                                      // 6
  virtual HRESULT ClearValue16(LONG value) = 0;                           // 16
  virtual HRESULT ClearValue18(LONG value) = 0;                           // 18
  virtual HRESULT SetMessageCode(LONG code) = 0;                          // 20
  virtual HRESULT SetMessageInteger(LONG value) = 0;                      // 22
  virtual HRESULT SetMessageGuid(REFGUID id) = 0;                         // 24
  // The error stream (the code names the error it is asked for).
  virtual HRESULT GetErrorStream(LONG code, ICLYRMessageStream** stream) = 0;  // 31
  // Ends the response; later items are refused.
  virtual HRESULT Finish() = 0;                                           // 34
  virtual HRESULT NewWriteMessage(ICLYRWriteMessage** child) = 0;         // unpositioned
  // The written items as a new read message.
  virtual HRESULT ToReadMessage(ICLYRReadMessage** read) = 0;             // unpositioned
  // How often Finish ran (for the host's bookkeeping).
  virtual HRESULT GetFinishCount(LONG* count) = 0;                        // unpositioned

  static constexpr HostOperation kOperations[] = {
      {3, "GetKind"},
      {4, "GetWriteStream"},
      {6, "SetPackFlag"},
      {16, "ClearValue16"},
      {18, "ClearValue18"},
      {20, "SetMessageCode"},
      {22, "SetMessageInteger"},
      {24, "SetMessageGuid"},
      {31, "GetErrorStream"},
      {34, "Finish"},
      {kUnpositionedBase + 0, "NewWriteMessage", false},
      {kUnpositionedBase + 1, "ToReadMessage", false},
      {kUnpositionedBase + 2, "GetFinishCount", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYRMessageStream::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReadMessage::kOperations));
static_assert(HostTableIsWellFormed(ICLYRWriteMessage::kOperations));

// A new empty write message with one reference.
HRESULT CreateWriteMessage(ICLYRWriteMessage** message);

}  // namespace ZrMessage
