// The owner-or-privilege rule: a caller without the privilege may act only on
// a personal cube (status 0x400) that it owns.
#pragma once

#include "CubeServer/cube/cube_inst.h"

inline bool IsPersonalCube(CLYRCubeInst& cube) {
  return (cube.GetStatusWord() & CubeInstStatus::kDefinitionFlag100) != 0;
}

inline bool CallerMayAct(CLYRCubeInst& cube, const GUID& user, bool privileged) {
  if (privileged) return true;
  return IsPersonalCube(cube) && cube.GetField(&ZrCOMShared::CubeInfoRecord::ownerId) == user;
}
