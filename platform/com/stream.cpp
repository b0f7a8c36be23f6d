/*
 * Implements an IStream over one growable byte vector and one position. Read and Write both start
 * at that position and advance it, Seek moves it, and SetSize changes the length without touching
 * it. A mutex guards both fields inside each call that uses them; CopyTo takes it only through
 * Read, chunk by chunk. CreateMemoryStream fills the new object before it returns, which is why
 * SetBytes gets by without the lock.
 */
#include "platform/com/stream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/com/com_object.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"

namespace {

// Keeps positions and sizes within what a byte vector and a signed seek can address.
constexpr uint64_t kMaxStreamBytes = uint64_t{1} << 40;

class MemoryStream : public IStream, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<IStream, ISequentialStream>;

  void SetBytes(std::vector<uint8_t> bytes) { bytes_ = std::move(bytes); }

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    // Zeroed before the checks, so an early failure still reports a count of 0.
    if (read != nullptr) *read = 0;
    if (buffer == nullptr && size != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(mutex_);
    // The position may lie past the end after a Seek or a shrinking SetSize. With position 10 and
    // 4 bytes, a plain subtraction would wrap to a huge number; this gives 0.
    const uint64_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const ULONG count = static_cast<ULONG>(std::min<uint64_t>(size, available));
    if (count != 0) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    if (read != nullptr) *read = count;
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written != nullptr) *written = 0;
    if (buffer == nullptr && size != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(mutex_);
    // Seek and Write keep the position at or below 2^40 and size is below 2^32, so this sum cannot
    // wrap.
    const uint64_t end = position_ + size;
    if (end > kMaxStreamBytes) return STG_E_MEDIUMFULL;
    try {
      if (end > bytes_.size()) bytes_.resize(end);  // a gap after a seek past the end reads as zeros
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // The resize has to come first: it provides the room, and a failed allocation returns with the
    // position unmoved.
    if (size != 0) std::memcpy(bytes_.data() + position_, buffer, size);
    position_ = end;
    if (written != nullptr) *written = size;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard<std::mutex> guard(mutex_);
    int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(bytes_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // Both terms are within +-2^63 only for the offset; the base is below 2^40.
    if (move.QuadPart < -base || move.QuadPart > static_cast<int64_t>(kMaxStreamBytes) - base) {
      return STG_E_INVALIDFUNCTION;
    }
    // The check above compares without adding, so the sum cannot overflow here. From base 100 a
    // move of -100 lands on 0, while -101 is refused.
    position_ = static_cast<uint64_t>(base + move.QuadPart);
    if (newPosition != nullptr) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kMaxStreamBytes) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> guard(mutex_);
    try {
      // A shrink can leave the position past the end: Read then returns 0 bytes, and a Write grows
      // the buffer again.
      bytes_.resize(size.QuadPart);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read != nullptr) read->QuadPart = 0;
    if (written != nullptr) written->QuadPart = 0;
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    uint8_t chunk[65536];
    uint64_t remaining = size.QuadPart;
    while (remaining != 0) {
      ULONG got = 0;
      // Read takes and drops the lock itself. The mutex is not recursive and is free during
      // target->Write, so the target may be this same stream.
      HRESULT hr = Read(chunk, static_cast<ULONG>(std::min<uint64_t>(remaining, sizeof(chunk))), &got);
      if (FAILED(hr)) return hr;
      // The end of the data ends the copy with S_OK; *read then shows less than was asked for.
      if (got == 0) break;
      if (read != nullptr) read->QuadPart += got;
      ULONG put = 0;
      hr = target->Write(chunk, got, &put);
      // Added before the failure check, so the caller learns how much was written when the target
      // gives up.
      if (written != nullptr) written->QuadPart += put;
      if (FAILED(hr)) return hr;
      remaining -= got;
    }
    return S_OK;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(mutex_);
    stat->pwcsName = nullptr;
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }

  HRESULT Clone(IStream** clone) override {
    if (clone != nullptr) *clone = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  // Not bounded by bytes_.size(); code that indexes with it must compare first.
  uint64_t position_ = 0;
};

}  // namespace

namespace ZrCOM {

HRESULT CreateMemoryStream(IStream** stream, std::vector<uint8_t> bytes) {
  if (stream == nullptr) return E_POINTER;
  const HRESULT hr = CreateUnlockedInstance<MemoryStream>(IID_IStream, reinterpret_cast<void**>(stream));
  if (FAILED(hr)) return hr;
  static_cast<MemoryStream*>(*stream)->SetBytes(std::move(bytes));
  return S_OK;
}

}  // namespace ZrCOM
