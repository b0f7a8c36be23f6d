/*
 * Supplies the bounds-checked lookup and the factory of a string list.
 */
#include "platform/datatype/string_collection.h"

#include "platform/base/message.h"

namespace ZrDataType {

const std::u16string& StringCollection::Get(size_t index) const {
  if (index >= items_.size()) {
    ZrBase::MessageException error(ZrBase::MESSAGE_DOMAIN_UNKNOWN, 0, u"String collection index %1 is out of range (count %2).");
    error << static_cast<uint64_t>(index) << static_cast<uint64_t>(items_.size());
    throw error;
  }
  // The reference points into the list; a later Add may move the strings, and Clear destroys them.
  return items_[index];
}

std::unique_ptr<StringCollection> CreateStringCollection() { return std::make_unique<StringCollection>(); }

}  // namespace ZrDataType
