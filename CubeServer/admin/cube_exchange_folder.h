// The layout of an exchange folder: beneath a base folder, one folder per
// report definition named by its GUID text, holding each exported cube's
// cube file and info file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/datatype/string_collection.h"

namespace CubeExchangeFolder {

// <base>\<definition GUID text>
std::u16string DefinitionFolder(std::u16string_view baseFolder, const GUID& definitionId);

// The info files of a folder, in name order. Throws ZrBase::Message.
std::unique_ptr<ZrDataType::StringCollection> ListInfoFiles(std::u16string_view folder);

// The cube file beside a listed info file: "<id>_info.cube" -> "<id>.cube".
std::u16string CubeFileOf(const std::u16string& infoFile);

// Creates the definition folder when it is not a directory yet: 0, or
// 0x8004407E after the error log.
HRESULT Ensure(const std::u16string& folder);

// What a missing or unusable exchange folder returns.
inline constexpr HRESULT kFolderFailed = MakeHResult(0x8004407Eu);

}  // namespace CubeExchangeFolder
