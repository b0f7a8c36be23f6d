// A message catalogue that records every message key the error routine looks
// up and answers each with one fixed template, so tests can check which keys
// were raised and with which arguments.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resource/message_catalogue.h"

namespace TestSupport {

class MessageKeyRecorder : public ZrResource::MessageCatalogue {
 public:
  explicit MessageKeyRecorder(std::u16string messageTemplate) : template_(std::move(messageTemplate)) {}

  bool GetMessageTemplate(HRESULT, ZrResource::LanguageID, std::string_view key,
                          std::u16string& messageTemplate) const override {
    std::lock_guard<std::mutex> guard(mutex_);
    keys_.emplace_back(key);
    messageTemplate = template_;
    return true;
  }
  std::vector<std::string> Keys() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return keys_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    keys_.clear();
  }

 private:
  const std::u16string template_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> keys_;
};

}  // namespace TestSupport
