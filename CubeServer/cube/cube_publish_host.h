// Moved: the host objects publishing reaches are declared with the other host
// interfaces.
#pragma once
#include "CubeServer/include/host/publish_objects.h"
