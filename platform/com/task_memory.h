// The task allocator: memory that one side allocates and the other frees, such
// as the ProgID text that ProgIDFromCLSID hands out.
#pragma once

#include <cstddef>

void* CoTaskMemAlloc(size_t size);
// A null pointer is ignored.
void CoTaskMemFree(void* memory);
