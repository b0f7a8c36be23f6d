// The pool entries of another node's cubes, made before they are pooled:
// each from the cube info a message brings, or read from its cube-info file
// in the node's folder. Making one touches no manager state, so the cubes of
// a node that joins are read on a few threads at once and pooled afterwards
// in their table's order.
#pragma once

#include <string>
#include <vector>

#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/include/smart_ptr_i.h"
#include "CubeServer/manager/tables/pool_entry.h"

struct ForeignCubeRead {
  ZrBase::SmartPtrI<CubeInfo> entry;
  HRESULT result = E_UNEXPECTED;
};

// The entry of one foreign cube: from `cubeInfo` when given, else read from
// `nodeCubePath`; a file that holds another cube's id gives E_UNEXPECTED.
ForeignCubeRead MakeForeignCubeEntry(const std::u16string& nodeCubePath, const GUID& cubeId, ICLYRCubeInfo* cubeInfo);

// The entries of `cubeIds`, read from `nodeCubePath`, in the order given.
std::vector<ForeignCubeRead> ReadForeignCubes(const std::u16string& nodeCubePath, const std::vector<GUID>& cubeIds);
