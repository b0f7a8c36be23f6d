// Opening the bytes of a stored stream file (internal): a plain or partly
// encrypted block stream, or one sealed by this process (aes_container.h).
#pragma once

#include <memory>
#include <string_view>

#include "platform/datatype/binary.h"
#include "platform/serialization/read_block_stream.h"

namespace ZrSerialization {

// Takes the bytes over; `name` (the file's) goes into the failure texts.
std::unique_ptr<ReadBlockStream> OpenStoredStream(ZrDataType::Binary&& bytes, std::u16string_view name);

}  // namespace ZrSerialization
