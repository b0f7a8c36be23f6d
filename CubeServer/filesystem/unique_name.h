// A file name that no other file has: the 32 hex digits of a new random GUID.
#pragma once

#include <string>

namespace ZrFileSystem {

// Throws ZrBase::Message when the system has no random numbers to give.
std::u16string NewUniqueName();

}  // namespace ZrFileSystem
