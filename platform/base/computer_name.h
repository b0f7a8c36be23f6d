// ZrBase::GetComputerName: this node's name as the module records it in
// cube infos: CUBESERVER_NODE_NAME when it is set to a host name (letters,
// digits, '-' and '.'), so that several nodes can run on one machine; else
// the host name up to its first dot.
#pragma once

#include <string>

namespace ZrBase {

std::u16string GetComputerName();

}  // namespace ZrBase
