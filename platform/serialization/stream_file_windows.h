// Reading a plain block stream from a file in windows (internal; the stream
// factory's GetReadBlockStreamFromFile uses it for files larger than one
// window). The file is read once from its start, one window at a time, and
// checked whole (its CRC-32C) before the stream exists, so a damaged file
// fails before anything is read from it. What the stream keeps in memory is
// every byte except the payloads of buffers of `payloadFrom` bytes or more:
// those stay in the file (file_payloads.h), and a read of such a buffer reads
// it from the file straight into the caller's memory. A large cube's data
// thus pass through one reused window on the check instead of filling a
// fresh copy of the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CubeServer/filesystem/readable_file.h"
#include "CubeServer/include/strong_ptr.h"
#include "platform/serialization/file_payloads.h"
#include "platform/serialization/read_block_stream.h"

namespace ZrSerialization {

struct FileWindows {
  size_t window;         // bytes read per call; at least 16
  uint64_t payloadFrom;  // buffers of this size or more stay in the file
};
constexpr FileWindows kFileWindows{kFileWindow, uint64_t{8} << 20};

// Whether the first `size` bytes of a file open a plain block stream (the
// only kind read in windows).
bool OpensPlainStream(const uint8_t* header, size_t size);

// Reads the `size` bytes of `file` from its start and opens them; throws as
// ReadBlockStream's constructor does, and the file's own messages when it
// cannot be read. The stream keeps the file open while it lives.
std::unique_ptr<ReadBlockStream> ReadStreamFileInWindows(ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file,
                                                         uint64_t size, FileWindows windows = kFileWindows);

}  // namespace ZrSerialization
