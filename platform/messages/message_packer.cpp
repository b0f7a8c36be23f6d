/*
 * Turns an error into bytes at the end of a write message's error stream and parses such bytes
 * back into PackedError values. Writing happens in the packer's destructor, so the arguments and
 * the key must be in place before it dies. ByteWriter and ByteReader mirror each other, so a
 * change to the order or width of a field has to be made on both sides.
 */
#include "platform/messages/message_packer.h"

#include <cstring>

#include "platform/base/utf.h"

namespace {

class ByteWriter {
 public:
  void Int32(int32_t value) { Bytes(&value, sizeof value); }
  void Text(std::u16string_view text) {
    Int32(static_cast<int32_t>(text.size()));
    Bytes(text.data(), text.size() * sizeof(char16_t));
  }
  const std::vector<uint8_t>& Content() const { return bytes_; }

 private:
  void Bytes(const void* data, size_t size) {
    const auto* from = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  std::vector<uint8_t> bytes_;
};

class ByteReader {
 public:
  explicit ByteReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool AtEnd() const { return at_ == bytes_.size(); }
  bool Int32(int32_t& value) { return Bytes(&value, sizeof value); }
  bool Text(std::u16string& text) {
    int32_t units = 0;
    // A count is never trusted beyond the bytes that remain.
    if (!Int32(units) || units < 0 || static_cast<uint64_t>(units) * 2 > bytes_.size() - at_) return false;
    text.resize(static_cast<size_t>(units));
    return Bytes(text.data(), text.size() * sizeof(char16_t));
  }

 private:
  // Keeps at_ at or below the size, so the subtraction cannot wrap; a refused read leaves at_
  // where it was.
  bool Bytes(void* data, size_t size) {
    if (size > bytes_.size() - at_) return false;
    if (size != 0) std::memcpy(data, bytes_.data() + at_, size);
    at_ += size;
    return true;
  }
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// WriteMessage creates its error stream on the first request, so even asking for it in order to
// read leaves an empty one behind. Null covers a null message and every failure.
ZrCOM::ComPtr<IStream> ErrorStreamOf(ZrMessage::ICLYRWriteMessage* message, HRESULT code) {
  ZrCOM::ComPtr<ZrMessage::ICLYRMessageStream> stream;
  if (message == nullptr || FAILED(message->GetErrorStream(code, stream.Receive())) || !stream) return {};
  ZrCOM::ComPtr<IStream> bytes;
  if (FAILED(stream.As(&bytes))) return {};
  return bytes;
}

}  // namespace

KPLMessagePacker::KPLMessagePacker(ZrMessage::ICLYRWriteMessage* message, std::u16string_view moduleName,
                                   HRESULT code)
    : message_(message), moduleName_(moduleName), code_(code) {}

KPLMessagePacker::~KPLMessagePacker() {
  try {
    ZrCOM::ComPtr<IStream> stream = ErrorStreamOf(message_.Get(), code_);
    if (!stream) return;
    // The record is built whole in memory first, so an exception while packing leaves the stream
    // untouched. With an empty module, the key "AB" and no arguments it takes 24 bytes: five
    // 4-byte integers and 4 bytes of text.
    ByteWriter packed;
    packed.Int32(kPackedErrorMagic);
    packed.Int32(code_);
    packed.Text(moduleName_);
    packed.Text(ZrBase::UTF8ToWideChar(key_));
    const std::vector<std::u16string>& arguments = GetArguments();
    packed.Int32(static_cast<int32_t>(arguments.size()));
    for (const std::u16string& argument : arguments) packed.Text(argument);
    if (FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, nullptr))) return;
    stream->Write(packed.Content().data(), static_cast<ULONG>(packed.Content().size()), nullptr);
  } catch (...) {
    // The report goes on without its packed copy.
  }
}

HRESULT ReadPackedErrors(ZrMessage::ICLYRWriteMessage* message, std::vector<PackedError>& errors) {
  errors.clear();
  // WriteMessage ignores the code, so S_OK reaches the same stream the packers wrote to.
  ZrCOM::ComPtr<IStream> stream = ErrorStreamOf(message, S_OK);
  if (!stream) return E_POINTER;
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  if (stat.cbSize.QuadPart > (uint64_t{1} << 30)) return E_FAIL;
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (SUCCEEDED(hr) && !bytes.empty()) hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  // Goes back to the end even after a failed read, so that a later plain write appends instead of
  // overwriting records.
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, nullptr);
  if (FAILED(hr) || read != bytes.size()) return E_FAIL;
  ByteReader reader(std::move(bytes));
  // An empty stream skips the loop and gives S_OK with no errors.
  while (!reader.AtEnd()) {
    PackedError error;
    int32_t magic = 0, code = 0, count = 0;
    std::u16string key;
    if (!reader.Int32(magic) || magic != kPackedErrorMagic || !reader.Int32(code) || !reader.Text(error.moduleName) ||
        !reader.Text(key) || !reader.Int32(count) || count < 0) {
      return E_FAIL;
    }
    error.code = code;
    error.key = ZrBase::WideCharToUTF8(key);
    // A huge count allocates nothing up front: each text needs at least 4 bytes, so the loop fails
    // once the data runs out.
    for (int32_t i = 0; i < count; ++i) {
      std::u16string argument;
      if (!reader.Text(argument)) return E_FAIL;
      error.arguments.push_back(std::move(argument));
    }
    errors.push_back(std::move(error));
  }
  return S_OK;
}
