// ZrBase::ReturnWString: the wide text a library function hands back to its
// caller, who owns it.
#pragma once

#include <string>

namespace ZrBase {

using ReturnWString = std::u16string;

}  // namespace ZrBase
