// The names of a cube's files and the check that a cube folder is usable.
//
//   GetCubeFileName(u"C:\\Cube\\P", id)      C:\Cube\P\55D6940AB3594297B9826802F5766EBD.cube
//   GetCubeInfoFileName(u"C:\\Cube\\P", id)  C:\Cube\P\55D6940AB3594297B9826802F5766EBD_info.cube
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/types.h"

std::u16string GetCubeFileName(const std::u16string& folder, const GUID& cubeId);
std::u16string GetCubeInfoFileName(const std::u16string& folder, const GUID& cubeId);

// Creates the folder (with its parents) when it is not a directory yet. 0 when
// it then exists and may be written, else 1 (logged).
HRESULT EnsureCubeBackupDirectory(const std::u16string& folder);
