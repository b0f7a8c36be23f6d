// The mark a cube leaves in its folder while the deletion of its files is
// deferred (other cluster nodes may still read them): "<id>.deleted" beside
// the cube's files. The start-up recovery of unindexed cubes skips a marked
// cube, so a crash before the deferred deletion cannot bring it back; the
// deferred clean-up removes the mark after the files.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "CubeServer/include/guid_functions.h"
#include "platform/com/guid.h"

namespace DeletionMarker {

std::u16string FileName(const std::u16string& folder, const GUID& cubeId);
// Writes the mark (synced); false when it could not be written (logged).
bool Write(const std::u16string& folder, const GUID& cubeId);
bool Exists(const std::u16string& folder, const GUID& cubeId);
// The ids of every mark in the folder, read with one listing; nothing when
// the folder could not be listed.
std::optional<std::set<GUID, GuidLessC>> ListMarked(const std::u16string& folder);
// Removes the mark; a missing mark is no failure.
void Remove(const std::u16string& folder, const GUID& cubeId);

}  // namespace DeletionMarker
