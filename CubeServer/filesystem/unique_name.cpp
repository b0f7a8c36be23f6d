/*
 * Makes a name from a fresh GUID, throwing when CoCreateGuid fails so that an unset GUID never
 * becomes a name.
 */
#include "CubeServer/filesystem/unique_name.h"

#include "CubeServer/filesystem/file_errors.h"
#include "platform/base/guid_text.h"
#include "platform/com/guid.h"

namespace ZrFileSystem {

std::u16string NewUniqueName() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) throw ServerMessage(u"Failed to create a unique file name.");
  return ZrBase::Guid2String(guid);
}

}  // namespace ZrFileSystem
