// Creation of the reference-counted objects of the manager's tables: the new
// object's first reference goes straight into its holder.
//
//   ZrBase::SmartPtrI<CubeLKUPL1Item> item = MakeCounted<CubeLKUPL1Item>();
#pragma once

#include <utility>

#include "CubeServer/include/smart_ptr_i.h"

template <class T, class... Arguments>
ZrBase::SmartPtrI<T> MakeCounted(Arguments&&... arguments) {
  return ZrBase::SmartPtrI<T>(new T(std::forward<Arguments>(arguments)...));
}
