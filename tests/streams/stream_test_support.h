// Helpers shared by the block-stream tests: a scratch folder and ways to get
// at the bytes of a stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_factory.h"

namespace stream_test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "streams-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path Native(const std::string& name) const { return path_ / name; }
  // The module's notation for the same file (drive C: is the root).
  std::u16string Module(const std::string& name) const { return ZrBase::UTF8ToWideChar(Native(name).string()); }
  const std::filesystem::path& Root() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ToBytes(const ZrDataType::Binary& buffer) {
  return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

inline ZrDataType::Binary ToBinary(const Bytes& bytes) {
  ZrDataType::Binary buffer;
  buffer.Append(bytes.data(), bytes.size());
  return buffer;
}

inline std::unique_ptr<ZrSerialization::ReadBlockStream> ReadBytes(const Bytes& bytes) {
  return ZrSerialization::ConvertBinary2ReadBlockStream(ToBinary(bytes));
}

// True when `needle` occurs in `haystack`.
inline bool Contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The text of a stream exception thrown by `action`, or "" when none came.
template <class Exception, class Action>
std::string ExceptionText(Action&& action) {
  try {
    action();
  } catch (const Exception& exception) {
    return ZrBase::WideCharToUTF8Lossy(exception.GetText());
  }
  return "";
}

}  // namespace stream_test
