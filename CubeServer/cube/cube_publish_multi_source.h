// The shared library's conversion of a cube definition to the multi-source
// form, and the table-state set-up of a report after the conversion. They
// work on the host's objects, so the host registers them when it starts (as
// it registers its statistics class); without a registration they answer
// CLASS_E_CLASSNOTAVAILABLE.
#pragma once

#include "platform/com/types.h"

struct ICLYRObjectContext;
struct ICLYRObjectInfo;
struct ICLYRReportInstance;

namespace ZrCOMShared {

struct MultiSourceCubeLibrary {
  // Negative: failed; 0: converted into `converted` (one reference), which
  // must be saved and put into the report; positive: multi-source already,
  // nothing to save.
  HRESULT (*convert)(ICLYRObjectInfo* definition, ICLYRObjectInfo** converted, ICLYRObjectContext* context) = nullptr;
  HRESULT (*initTableStateInfoMap)(ICLYRReportInstance* reportInstance) = nullptr;
};

// Installs the library (empty members remove it); returns the one it replaces.
MultiSourceCubeLibrary SetMultiSourceCubeLibrary(MultiSourceCubeLibrary library);

HRESULT ConvertToMultiSourceCube(ICLYRObjectInfo* definition, ICLYRObjectInfo** converted, ICLYRObjectContext* context);
HRESULT InitTableStateInfoMap(ICLYRReportInstance* reportInstance);

}  // namespace ZrCOMShared
