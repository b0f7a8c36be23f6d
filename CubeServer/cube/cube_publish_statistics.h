// Copying the query statistics of an executed report instance into a new
// statistics object for the cube, through a block stream in memory: the
// report instance keeps its own object, the cube gets one of its own.
#pragma once

#include "platform/com/types.h"

struct ICLYRQueryStatistics;

namespace CubePublish {

// `source` saves itself into a memory stream, and when that gives 0,
// `target` loads itself from it. The first result other than 0 is returned;
// the stream library's exceptions (ZrBase::Message) pass through. `target`
// keeps whatever its load filled in.
HRESULT DuplicateQueryStatistics(ICLYRQueryStatistics* source, ICLYRQueryStatistics* target);

}  // namespace CubePublish
