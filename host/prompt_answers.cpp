/*
 * Keeps an ordered list of prompt and answer texts and converts it to and from XML and block
 * streams. Both loads read into a local list and replace the stored one only when the whole input
 * was good, so a failed load leaves the old answers in place. After construction the list is
 * reached through Answers and SetAnswers, which copy or replace it under the mutex. No lock is
 * therefore held during XML work, stream calls or comparison.
 */
#include "host/prompt_answers.h"

#include "host/host_answers.h"
#include "host/stream_items.h"
#include "platform/com/com_ptr.h"
#include "platform/xml/xml_dom.h"
#include "platform/xml/xml_dom_helpers.h"

namespace CubeHost {

using I = ICLYRPromptAnswers;

namespace {
constexpr std::u16string_view kRoot = u"answers";
constexpr std::u16string_view kAnswer = u"answer";
constexpr std::u16string_view kPrompt = u"prompt";
constexpr std::u16string_view kValue = u"value";


// An absent attribute is reported by getAttribute as S_FALSE, which FAILED would let through,
// hence the test against S_OK. An attribute that is present but empty is accepted as empty text.
HRESULT ReadAttribute(IXMLDOMElement* element, std::u16string_view name, std::u16string& text) {
  ZrCOM::Bstr key(name);
  ZrCOM::Variant value;
  HRESULT hr = element->getAttribute(key.Get(), value.Receive());
  if (hr != S_OK || value.Type() != VT_BSTR) return E_INVALIDARG;
  text = std::u16string(ZrCOM::BstrView(value.Get().bstrVal));
  return S_OK;
}
}  // namespace

// The texts go in through the DOM, which escapes markup characters: the answer A&B is written as
// A&amp;B. An empty list gives a lone root element, which PromptAnswersFromXml reads back as an
// empty list. The output is assigned only at the end, so it keeps its old value on failure.
HRESULT PromptAnswersToXml(const PromptAnswerList& answers, std::u16string& xml) {
  ZrCOM::ComPtr<IXMLDOMDocument> document;
  if (HRESULT hr = CreateXMLDOMDocument(document.Receive()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<IXMLDOMNode> root;
  if (HRESULT hr = ZrXml::AppendChildElement(document.Get(), document.Get(), kRoot, root.Receive()); FAILED(hr)) {
    return hr;
  }
  for (const auto& [prompt, value] : answers) {
    ZrCOM::ComPtr<IXMLDOMNode> node;
    ZrCOM::ComPtr<IXMLDOMElement> element;
    if (HRESULT hr = ZrXml::AppendChildElement(document.Get(), root.Get(), kAnswer, node.Receive()); FAILED(hr)) {
      return hr;
    }
    if (HRESULT hr = ZrXml::AsElement(node.Get(), element.Receive()); FAILED(hr)) return hr;
    if (HRESULT hr = ZrXml::SetTextAttribute(element.Get(), kPrompt, prompt); FAILED(hr)) return hr;
    if (HRESULT hr = ZrXml::SetTextAttribute(element.Get(), kValue, value); FAILED(hr)) return hr;
  }
  ZrCOM::Bstr text;
  if (HRESULT hr = root->get_xml(text.Receive()); FAILED(hr)) return hr;
  xml = text.ToU16String();
  return S_OK;
}

// Strict about structure: one child of the root that is not an answer element, or one answer
// without both attributes, rejects the whole text. Repeated prompts are kept, in document order.
HRESULT PromptAnswersFromXml(std::u16string_view xml, PromptAnswerList& answers) {
  ZrCOM::ComPtr<IXMLDOMDocument> document;
  if (HRESULT hr = CreateXMLDOMDocument(document.Receive()); FAILED(hr)) return hr;
  ZrCOM::Bstr text(xml);
  VARIANT_BOOL parsed = VARIANT_FALSE;
  // Malformed text makes loadXML return S_FALSE with parsed false, which is no failure code. It is
  // turned into E_INVALIDARG here, while a real failure code is passed on.
  if (HRESULT hr = document->loadXML(text.Get(), &parsed); hr != S_OK || parsed != VARIANT_TRUE) {
    return FAILED(hr) ? hr : E_INVALIDARG;
  }
  ZrCOM::ComPtr<IXMLDOMElement> root;
  ZrCOM::Bstr name;
  if (document->get_documentElement(root.Receive()) != S_OK || root->get_tagName(name.Receive()) != S_OK ||
      name.View() != kRoot) {
    return E_INVALIDARG;
  }
  PromptAnswerList read;
  ZrCOM::ComPtr<IXMLDOMNode> node;
  // S_FALSE with a null node marks the end of the children, so a root without children skips the
  // loop and yields an empty list.
  HRESULT step = root->get_firstChild(node.Receive());
  while (step == S_OK && node) {
    ZrCOM::ComPtr<IXMLDOMElement> element;
    ZrCOM::Bstr tag;
    if (FAILED(ZrXml::AsElement(node.Get(), element.Receive())) || element->get_tagName(tag.Receive()) != S_OK ||
        tag.View() != kAnswer) {
      return E_INVALIDARG;
    }
    std::u16string prompt;
    std::u16string value;
    if (FAILED(ReadAttribute(element.Get(), kPrompt, prompt)) || FAILED(ReadAttribute(element.Get(), kValue, value))) {
      return E_INVALIDARG;
    }
    read.emplace_back(std::move(prompt), std::move(value));
    // The sibling is received in its own pointer because node is still the object being asked.
    ZrCOM::ComPtr<IXMLDOMNode> next;
    step = node->get_nextSibling(next.Receive());
    node = next;
  }
  // Separates a walk that broke off with an error from one that ended normally with S_FALSE.
  if (FAILED(step)) return step;
  answers = std::move(read);
  return S_OK;
}

// The methods use an inherited calls_, and the constructor passes the switch on only through
// InitObjectInfo, so that call must stay here.
PromptAnswers::PromptAnswers(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                             PromptAnswerList answers)
    : answers_(std::move(answers)) {
  ObjectInfoFields info;
  info.objectType = PromptAnswerValue::kObjectType;
  InitObjectInfo(std::move(calls), std::move(state), std::move(info));
}

PromptAnswerList PromptAnswers::Answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

void PromptAnswers::SetAnswers(PromptAnswerList answers) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(answers);
}

HRESULT PromptAnswers::GetAnswerCount(LONG* count) {
  return AnswerValue<I, 4>(*calls_, count, static_cast<LONG>(Answers().size()));
}

HRESULT PromptAnswers::GetAnswersXml(LONG format, BSTR* xml) {
  HostCallOutcome call = calls_->Enter<I, 20>(HostArgs(format));
  if (call.Fails()) return call.code;
  if (xml == nullptr) return E_POINTER;
  *xml = nullptr;
  if (format != PromptAnswerValue::kXmlFormat) return E_INVALIDARG;
  std::u16string text;
  if (HRESULT hr = PromptAnswersToXml(Answers(), text); FAILED(hr)) return hr;
  if (HRESULT hr = CopyText(text, xml); FAILED(hr)) return hr;
  return call.Answer(S_OK);
}

// The loaded list replaces the present answers and is not merged with them. The flags are passed
// to the call switch and have no other effect here.
HRESULT PromptAnswers::LoadAnswersXml(LONG flags, BSTR xml) {
  HostCallOutcome call = calls_->Enter<I, 21>(HostArgs(flags, xml));
  if (call.Fails()) return call.code;
  PromptAnswerList read;
  if (HRESULT hr = PromptAnswersFromXml(ZrCOM::BstrView(xml), read); FAILED(hr)) return hr;
  SetAnswers(std::move(read));
  return call.Answer(S_OK);
}

HRESULT PromptAnswers::Save(ICLYRWriteBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<I, 26>(HostArgs(stream));
  if (call.Fails()) return call.code;
  if (HRESULT hr = WritePromptAnswers(stream, Answers()); FAILED(hr)) return hr;
  return call.Answer(S_OK);
}

HRESULT PromptAnswers::Load(ICLYRReadBlockStream* stream) {
  HostCallOutcome call = calls_->Enter<I, 27>(HostArgs(stream));
  if (call.Fails()) return call.code;
  PromptAnswerList read;
  if (HRESULT hr = ReadPromptAnswers(stream, read); FAILED(hr)) return hr;
  SetAnswers(std::move(read));
  return call.Answer(S_OK);
}

IUnknown* PromptAnswers::FindInterface(REFIID riid) {
  return riid == kIdentity ? static_cast<ICLYRPromptAnswers*>(this) : nullptr;
}

HRESULT PromptAnswers::IsKeyEmpty(VARIANT_BOOL* empty) {
  return AnswerValue<I, 37>(*calls_, empty, Answers().empty() ? VARIANT_TRUE : VARIANT_FALSE);
}

// Orders the lists pair by pair, prompt before answer, by UTF-16 code units: ("a","2") comes
// before ("a","3"), and "Z" before "a". A list that is the beginning of a longer one comes first.
HRESULT PromptAnswers::Compare(IUnknown* other, LONG reserved, LONG* order) {
  HostCallOutcome call = calls_->Enter<ICLYRPromptAnswersComparison, 18>(HostArgs(other, reserved));
  if (call.Fails()) return call.code;
  if (order == nullptr) return E_POINTER;
  // Only this host's answer objects are comparable.
  PromptAnswers* peer = OwnObject<PromptAnswers>(other);
  if (peer == nullptr) return E_INVALIDARG;
  const PromptAnswerList mine = Answers();
  // The two copies are made one after the other, so the two mutexes are never held together and
  // opposite comparisons on two threads cannot deadlock. Comparing an object with itself reuses
  // the first copy, so a change made in between cannot make it differ from itself.
  const PromptAnswerList theirs = peer == this ? mine : peer->Answers();
  *order = mine < theirs ? -1 : (theirs < mine ? 1 : 0);
  return call.Answer(S_OK);
}

}  // namespace CubeHost
