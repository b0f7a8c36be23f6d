// ZrBase::GetComputerName: this machine's name as the module records it in
// cube infos (the host name up to its first dot).
#pragma once

#include <string>

namespace ZrBase {

std::u16string GetComputerName();

}  // namespace ZrBase
