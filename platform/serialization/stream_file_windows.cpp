#include "platform/serialization/stream_file_windows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/base/message.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_format.h"

namespace ZrSerialization {
namespace {

using namespace format;

// The payloads are read again through the file the check read.
class CheckedFile final : public PayloadFile {
 public:
  explicit CheckedFile(ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file)
      : file_(std::move(file)), name_(file_->GetName()) {}

  void ReadAt(uint64_t offset, void* to, size_t size) override {
    try {
      file_->SetPosition(static_cast<int64_t>(offset));
      file_->Read(to, size);
    } catch (const ZrBase::Message& failure) {
      Throw<ReadStreamException>(u"The block stream in '%1' cannot be read again at offset %2: %3", name_, offset,
                                 failure.GetFullText());
    }
  }
  const std::u16string& Name() const override { return name_; }

 private:
  ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file_;
  std::u16string name_;
};

// Where the bytes of one window end for the stream: kept up to `keptEnd`,
// then the next window starts at `resume`. A payload left in the file lies
// between the two.
struct Cut {
  uint64_t keptEnd;
  uint64_t resume;
  bool payload;
};

// Walks the items of the body as they pass by, to find the large buffers.
// It follows the layout the reader follows; where the bytes do not make
// sense it stops and keeps the rest, for the reader to report.
class ItemWalk {
 public:
  ItemWalk(uint64_t bodyEnd, uint64_t payloadFrom) : bodyEnd_(bodyEnd), payloadFrom_(payloadFrom) {}

  // The window of `count` bytes at file offset `at`.
  Cut Scan(const uint8_t* window, uint64_t at, size_t count) {
    const uint64_t end = at + count;
    while (!stopped_ && next_ < std::min(end, bodyEnd_)) {
      const uint8_t* item = window + (next_ - at);
      const uint8_t tag = item[0];
      if (const size_t fixed = FixedPayloadSize(tag); fixed > 0) {
        next_ += 1 + fixed;
        continue;
      }
      if (!IsLengthPrefixed(tag) || next_ + 5 > bodyEnd_) break;
      // The length lies partly in the next window: that window starts here.
      if (next_ + 5 > end) return Cut{next_, next_, false};
      uint32_t length = 0;
      std::memcpy(&length, item + 1, 4);
      const uint64_t bytes = uint64_t{length} * (tag == kWideText ? 2 : 1);
      const uint64_t payload = next_ + 5;
      if (bytes > bodyEnd_ - payload) break;
      next_ = payload + bytes;
      if (tag == kBuffer && bytes >= payloadFrom_ && bytes > 0) return Cut{payload, next_, true};
    }
    if (next_ < std::min(end, bodyEnd_)) stopped_ = true;
    return Cut{end, end, false};
  }

 private:
  uint64_t next_ = kPlainHeaderSize;
  const uint64_t bodyEnd_;
  const uint64_t payloadFrom_;
  bool stopped_ = false;
};

}  // namespace

bool OpensPlainStream(const uint8_t* header, size_t size) {
  return size >= kPlainHeaderSize && std::memcmp(header, kMagic, sizeof kMagic) == 0 && header[4] == (kVersion & 0xFF) &&
         header[5] == (kVersion >> 8) && header[6] == kModePlain && header[7] == 0;
}

std::unique_ptr<ReadBlockStream> ReadStreamFileInWindows(ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file,
                                                         uint64_t size, FileWindows windows) {
  if (windows.window < 16) Throw<SerializationException>(u"A window of %1 bytes is too small.", uint64_t{windows.window});
  FileContent content;
  Crc32c crc;
  // The checksum covers every byte before its own four; a file too short for
  // a trailer is left whole for the stream to report.
  const uint64_t summed = size >= 4 ? size - 4 : 0;
  ItemWalk walk(size >= kPlainHeaderSize + kTrailerSize ? size - kTrailerSize : 0, windows.payloadFrom);
  ZrDataType::Binary passing;  // the window payloads pass through
  for (uint64_t at = 0; at < size;) {
    const auto count = static_cast<size_t>(std::min<uint64_t>(windows.window, size - at));
    auto window = ZrDataType::Binary::Uninitialized(windows.window);
    window.Shorten(windows.window - count);
    file->SetPosition(static_cast<int64_t>(at));
    file->Read(window.GetData(), count);
    const Cut cut = walk.Scan(window.GetData(), at, count);
    const auto kept = static_cast<size_t>(cut.keptEnd - at);
    if (at < summed) crc.Update(window.GetData(), static_cast<size_t>(std::min<uint64_t>(kept, summed - at)));
    window.Shorten(count - kept);
    if (kept > 0) content.kept.push_back(std::move(window));
    if (cut.payload) {
      FilePayload payload{cut.keptEnd, cut.resume - cut.keptEnd, content.kept.size(), crc, 0};
      if (passing.GetSize() == 0) passing = ZrDataType::Binary::Uninitialized(windows.window);
      file->SetPosition(static_cast<int64_t>(payload.offset));
      for (uint64_t left = payload.size; left > 0;) {
        const auto piece = static_cast<size_t>(std::min<uint64_t>(windows.window, left));
        file->Read(passing.GetData(), piece);
        crc.Update(passing.GetData(), piece);
        left -= piece;
      }
      payload.through = crc.Value();
      content.payloads.push_back(payload);
    }
    at = cut.resume;
  }
  content.checksum = crc.Value();
  content.file = std::make_unique<CheckedFile>(std::move(file));
  return std::make_unique<ReadBlockStream>(std::move(content));
}

}  // namespace ZrSerialization
