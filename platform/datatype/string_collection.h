// ZrDataType::StringCollection: an ordered list of wide strings owned by the
// caller that receives it (directory listings, name lists).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ZrDataType {

class StringCollection {
 public:
  void Add(std::u16string text) { items_.push_back(std::move(text)); }
  size_t GetCount() const { return items_.size(); }
  // Throws ZrBase::MessageException for an index at or past the count.
  const std::u16string& Get(size_t index) const;
  void Clear() { items_.clear(); }

  std::vector<std::u16string>::const_iterator begin() const { return items_.begin(); }
  std::vector<std::u16string>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<std::u16string> items_;
};

std::unique_ptr<StringCollection> CreateStringCollection();

}  // namespace ZrDataType
