/*
 * Reads the host name from the system and cuts it at the first dot, with "localhost" for a failed
 * call, an empty result or invalid UTF-8.
 */
#include "platform/base/computer_name.h"

#include <unistd.h>

#include <climits>
#include <string>

#include "platform/base/utf.h"

namespace ZrBase {

std::u16string GetComputerName() {
  // Zero-filled, with the last byte withheld from gethostname, so the text is terminated even if
  // the name is cut.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return u"localhost";
  std::string name(buffer);
  // Without a dot, find gives npos and substr keeps the whole name.
  name = name.substr(0, name.find('.'));
  if (name.empty()) return u"localhost";
  try {
    return UTF8ToWideChar(name);
  } catch (const std::exception&) {
    return u"localhost";
  }
}

}  // namespace ZrBase
