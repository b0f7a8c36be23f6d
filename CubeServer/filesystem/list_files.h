// Listing a folder by a wildcard pattern (folder plus '*' and '?' in the last
// component), in sorted name order.
#pragma once

#include <memory>
#include <string_view>

#include "platform/datatype/string_collection.h"

namespace ZrFileSystem {

// One entry per name found, files and folders alike, each combined with the
// pattern's folder; "." and ".." are left out. No match gives an empty
// collection; any other failure throws "Unable to find file" with the
// Windows error as id (a missing folder: ERROR_PATH_NOT_FOUND).
std::unique_ptr<ZrDataType::StringCollection> ListFiles(std::u16string_view pattern);

}  // namespace ZrFileSystem
