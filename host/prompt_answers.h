// The prompt answers of a report instance: an ordered list of (prompt, answer)
// texts. Their XML text is <answers><answer prompt="..." value="..."/>...
// </answers>; they compare by that list (a strict weak order) and save and
// load themselves through block streams.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CubeServer/include/host/prompt_answers.h"
#include "host/host_object.h"
#include "host/object_info.h"

namespace CubeHost {

using PromptAnswerList = std::vector<std::pair<std::u16string, std::u16string>>;

// The XML text of a list, and the list of an XML text (E_INVALIDARG for text
// that is not such a document).
HRESULT PromptAnswersToXml(const PromptAnswerList& answers, std::u16string& xml);
HRESULT PromptAnswersFromXml(std::u16string_view xml, PromptAnswerList& answers);

class PromptAnswers : public HostObject<ICLYRPromptAnswers, ICLYRPromptAnswersComparison, ObjectInfoPart> {
 public:
  PromptAnswers(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                PromptAnswerList answers = {});

  HRESULT GetAnswerCount(LONG* count) override;
  HRESULT GetAnswersXml(LONG format, BSTR* xml) override;
  HRESULT LoadAnswersXml(LONG flags, BSTR xml) override;
  HRESULT Save(ICLYRWriteBlockStream* stream) override;
  HRESULT Load(ICLYRReadBlockStream* stream) override;
  HRESULT IsKeyEmpty(VARIANT_BOOL* empty) override;
  HRESULT Compare(IUnknown* other, LONG reserved, LONG* order) override;

  PromptAnswerList Answers() const;
  void SetAnswers(PromptAnswerList answers);

  static constexpr IID kIdentity = ZrCOM::MakeGuid("6F0C2A91-4B7E-4D35-9E18-C3A5D7B2F046");
  using IdentityInterface = ICLYRPromptAnswers;

 protected:
  IUnknown* FindInterface(REFIID riid) override;

 private:
  mutable std::mutex mutex_;
  PromptAnswerList answers_;
};

}  // namespace CubeHost
