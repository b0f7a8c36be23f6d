// The prompt answers of a report instance. The object also answers the
// comparison interface (an order over answer sets) and ICLYRObjectInfo, whose
// operation 30 gives the object source that creates empty answer objects.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct ICLYRReadBlockStream;
struct ICLYRWriteBlockStream;

namespace PromptAnswerValue {
inline constexpr LONG kXmlFormat = 2;          // operation 20
inline constexpr LONG kXmlLoadFlags = 0x8000;  // operation 21
inline constexpr LONG kObjectType = 19;        // created through the object source
}  // namespace PromptAnswerValue

struct ICLYRPromptAnswers : IUnknown {
  COM_INTERFACE_IID(ICLYRPromptAnswers, "1985B0FD-6EEF-419C-A13B-ED7B89D9F368");
  static constexpr std::string_view kName = "ICLYRPromptAnswers";

  virtual HRESULT GetAnswerCount(LONG* count) = 0;                    // 4
  virtual HRESULT GetAnswersXml(LONG format, BSTR* xml) = 0;          // 20
  virtual HRESULT LoadAnswersXml(LONG flags, BSTR xml) = 0;           // 21
  virtual HRESULT Save(ICLYRWriteBlockStream* stream) = 0;            // 26
  virtual HRESULT Load(ICLYRReadBlockStream* stream) = 0;             // 27
  // True: the answers give no key of their own.
  virtual HRESULT IsKeyEmpty(VARIANT_BOOL* empty) = 0;                // 37

  static constexpr HostOperation kOperations[] = {
      {4, "GetAnswerCount"},
      {20, "GetAnswersXml"},
      {21, "LoadAnswersXml"},
      {26, "Save"},
      {27, "Load"},
      {37, "IsKeyEmpty"},
  };
};

struct ICLYRPromptAnswersComparison : IUnknown {
  COM_INTERFACE_IID(ICLYRPromptAnswersComparison, "033D7AFB-98BF-40AC-B223-9C5963DDEDD9");
  static constexpr std::string_view kName = "ICLYRPromptAnswersComparison";

  // order < 0: this orders before `other`; 0: equal; > 0: after. A strict weak order.
  virtual HRESULT Compare(IUnknown* other, LONG reserved, LONG* order) = 0;  // 18

  static constexpr HostOperation kOperations[] = {
      {18, "Compare"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRPromptAnswers::kOperations));
static_assert(HostTableIsWellFormed(ICLYRPromptAnswersComparison::kOperations));
