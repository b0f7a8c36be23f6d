// The XML requests of `cubehost admin search FILE.xml` and `cubehost admin
// bulk FILE.xml`: the file is loaded into a DOM document whose root element
// is the request, handed to the module's native admin interface, and what it
// answers is printed: the status code, and the answer elements as XML.
#pragma once

#include <ostream>
#include <string>

#include "CubeServer/include/cube_admin_interfaces.h"

namespace CubeHost {

enum class AdminXmlRequest { kSearch, kBulk };

// 0 when the admin interface answered S_OK, 1 when it answered anything
// else, 2 when the file cannot be read or holds no XML document.
int RunAdminXmlRequest(ICLYRCubeAdmin* admin, AdminXmlRequest kind, const std::string& file, std::ostream& out);

}  // namespace CubeHost
