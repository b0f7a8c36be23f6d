// Fuzzes the host's reader of prompt-answer XML: the bytes, taken in pairs
// as UTF-16 code units, are read; accepted answers are written again and
// read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/prompt_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string xml(size / 2, u'\0');
  if (!xml.empty()) std::memcpy(xml.data(), data, xml.size() * sizeof(char16_t));
  CubeHost::PromptAnswerList answers;
  if (FAILED(CubeHost::PromptAnswersFromXml(xml, answers))) return 0;
  std::u16string written;
  if (FAILED(CubeHost::PromptAnswersToXml(answers, written))) std::abort();
  CubeHost::PromptAnswerList again;
  if (FAILED(CubeHost::PromptAnswersFromXml(written, again)) || again != answers) std::abort();
  return 0;
}
