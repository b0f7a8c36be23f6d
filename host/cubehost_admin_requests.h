// The XML requests of `cubehost admin search FILE.xml` and `cubehost admin
// bulk FILE.xml`: the file is loaded into a DOM document whose root element
// is the request, handed to the module's native admin interface, and what it
// answers is printed: the status code, and the answer elements as XML.
#pragma once

#include <ostream>
#include <string>

#include "CubeServer/include/cube_admin_interfaces.h"
#include "host/cubehost_admin.h"

namespace CubeHost {

enum class AdminXmlRequest { kSearch, kBulk };

// 0 when the admin interface answered S_OK, 1 when it answered anything
// else, 2 when the file cannot be read or holds no XML document.
int RunAdminXmlRequest(ICLYRCubeAdmin* admin, AdminXmlRequest kind, const std::string& file, std::ostream& out);

// The "search" and "bulk" commands of `cubehost admin`. A bulk request acts
// on every user's cubes, so only a privileged user may run one.
AdminResult SearchFile(AdminSession& session, const std::string& file);
AdminResult BulkFile(AdminSession& session, const std::string& file);

}  // namespace CubeHost
