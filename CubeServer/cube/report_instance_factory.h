// The host's report-instance factory (component 20 of the host object), which
// makes new report instances for cube loads and for the request road.
#pragma once

#include "CubeServer/include/host/change_listeners.h"
#include "platform/com/com_ptr.h"

struct ICLYRObjectSource;

// The factory reached through the object source's host. A host or component
// that answers nothing, or not the interface, gives E_NOINTERFACE; host
// failures are returned.
HRESULT FindReportInstanceFactory(ICLYRObjectSource* objectSource,
                                  ZrCOM::ComPtr<ICLYRReportInstanceFactory>& factory);
