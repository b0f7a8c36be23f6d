/*
 * Takes a valid configured name whole, dots included, else the system's name, with localhost as
 * the last resort.
 */
#include "platform/base/computer_name.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/base/utf.h"

namespace ZrBase {

namespace {

// A node name a setting gives: letters, digits, '-' and '.', as host names are.
bool IsHostName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::u16string GetComputerName() {
  if (const char* configured = std::getenv("CUBESERVER_NODE_NAME"); configured != nullptr && IsHostName(configured)) {
    // No try is needed for malformed text: the check admits ASCII only.
    return UTF8ToWideChar(configured);
  }
  // The byte held back from gethostname stays zero, so a truncated name is still terminated.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) return u"localhost";
  std::string name(buffer);
  // "n1.lan" becomes "n1"; without a dot, find gives npos and the whole name stays.
  name = name.substr(0, name.find('.'));
  if (name.empty()) return u"localhost";
  try {
    return UTF8ToWideChar(name);
  } catch (const std::exception&) {
    return u"localhost";
  }
}

}  // namespace ZrBase
