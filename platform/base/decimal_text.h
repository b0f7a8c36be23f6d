// ZrBase::DecimalToInt: strict decimal text to a 32-bit integer.
#pragma once

#include <cstdint>
#include <string_view>

namespace ZrBase {

// Accepts an optional sign followed by at least one decimal digit and nothing
// else, within the int32 range. On failure (empty text included) `value` is
// left unchanged and false is returned.
bool DecimalToInt(std::u16string_view text, int32_t& value);

}  // namespace ZrBase
