// The host objects the network server meets while it serves a request: the
// object source it creates and loads request objects through, the result
// objects of the cube source that write themselves into the response, and
// the inner object of a cube's first or second object.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct ICLYRReadBlockStream;
struct ICLYRWriteBlockStream;

namespace NetServerValue {
// The operation codes of a serialized request.
enum Operation : LONG {
  kGetCubeInfos = 0,
  kSendCubeDataCommand = 1,
  kEvaluate = 2,
  kGetCubeFirstObject = 3,
  kGetCubeSecondObject = 4,
  kRunCubeDataRequest = 5,
};
inline constexpr LONG kRequestLocale = 127;            // ICLYRObjectInfo::LoadObject
inline constexpr LONG kCreateFlags = 0x20000;          // ICLYRNetObjectSource::CreateObject
inline constexpr LONG kLoadFlags = 0x4000007F;         // ICLYRNetObjectSource::LoadObject
inline constexpr LONG kEvaluateObjectType = 1;         // the second object of operation 2
inline constexpr LONG kRequestObjectType = 39;         // the objects of operation 5
inline constexpr LONG kSecondRequestObjectType = 40;
inline constexpr LONG kCollectionVersion = 2;          // ICLYRCubeInfos::Save
inline constexpr LONG kFlagMask = 0x7F;
inline constexpr LONG kRedirectFlag = 0x8000;          // ICLYRCubeInnerObject::GetFlagWord
}  // namespace NetServerValue

// The network server's object source (the host's component of role 13).
struct ICLYRNetObjectSource : IUnknown {
  COM_INTERFACE_IID(ICLYRNetObjectSource, "ABFE5491-8CD2-4DCA-8C3F-C102AD040707");
  static constexpr std::string_view kName = "ICLYRNetObjectSource";

  virtual HRESULT LoadObject(BSTR id, LONG type, LONG flags, LONG reserved1, LONG reserved2, LONG reserved3,
                             IUnknown** object) = 0;                                     // 14
  virtual HRESULT CreateObject(LONG type, LONG flags, LONG reserved, IUnknown** object) = 0;  // 17

  static constexpr HostOperation kOperations[] = {
      {14, "LoadObject"},
      {17, "CreateObject"},
  };
};

// Result of ILYRCubeSource::SendCubeDataCommand.
struct ICLYRCommandResult : IUnknown {
  COM_INTERFACE_IID(ICLYRCommandResult, "DF7055D8-E522-425F-B44D-161F22EC181C");
  static constexpr std::string_view kName = "ICLYRCommandResult";

  virtual HRESULT WriteResult(IUnknown* session, ICLYRWriteBlockStream* stream) = 0;  // 14

  static constexpr HostOperation kOperations[] = {
      {14, "WriteResult"},
  };
};

// Result of ILYRCubeSource::Evaluate.
struct ICLYREvaluationResult : IUnknown {
  COM_INTERFACE_IID(ICLYREvaluationResult, "950FB978-A74D-431F-9017-B1306BE03DCE");
  static constexpr std::string_view kName = "ICLYREvaluationResult";

  virtual HRESULT WriteResult(ICLYRWriteBlockStream* stream) = 0;  // 3

  static constexpr HostOperation kOperations[] = {
      {3, "WriteResult"},
  };
};

// The second object of operation 5, and the result of
// ILYRCubeSource::RunCubeDataRequest; it saves itself through ICLYRObjectInfo.
struct ICLYRCubeDataObject : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeDataObject, "2406B75E-2086-4A7D-AB68-46810680ED4B");
  static constexpr std::string_view kName = "ICLYRCubeDataObject";

  virtual HRESULT GetFlags(LONG* flags) = 0;  // 32

  static constexpr HostOperation kOperations[] = {
      {32, "GetFlags"},
  };
};

// The first object of operation 5.
struct ICLYRCubeRequestObject : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeRequestObject, "B4C00B94-7F83-4F95-ADAF-1B18521FFF99");
  static constexpr std::string_view kName = "ICLYRCubeRequestObject";

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "(queried only)", false},
  };
};

// The inner object of a cube's first or second object; it saves itself
// through ICLYRObjectInfo. With bit 0x8000 in its flag word it stands for
// another object, whose inner object is the one to answer with.
struct ICLYRCubeInnerObject : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeInnerObject, "8F2D61B3-4C95-4E7A-A0D8-5B3E97C1F264");
  static constexpr std::string_view kName = "ICLYRCubeInnerObject";

  // The object this one stands for; it answers ICLYRCubeFirstObject.
  virtual HRESULT GetReferredObject(IUnknown** object) = 0;  // 18
  virtual HRESULT GetFlagWord(LONG* flags) = 0;              // 24
  virtual HRESULT GetCount(LONG* count) = 0;                 // 27

  static constexpr HostOperation kOperations[] = {
      {18, "GetReferredObject"},
      {24, "GetFlagWord"},
      {27, "GetCount"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRNetObjectSource::kOperations));
static_assert(HostTableIsWellFormed(ICLYRCommandResult::kOperations));
static_assert(HostTableIsWellFormed(ICLYREvaluationResult::kOperations));
static_assert(HostTableIsWellFormed(ICLYRCubeDataObject::kOperations));
static_assert(HostTableIsWellFormed(ICLYRCubeRequestObject::kOperations));
static_assert(HostTableIsWellFormed(ICLYRCubeInnerObject::kOperations));
