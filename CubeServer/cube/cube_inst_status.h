// The status word of a cube instance: every bit and the key-type field.
// Each operation of CLYRCubeInst changes it under the instance's object lock.
#pragma once

#include <cstdint>

#include "CubeServer/cube/cube_info_record.h"

namespace CubeInstStatus {

using namespace ZrCOMShared::CubeInfoStatus;  // 0x1, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100

inline constexpr uint32_t kActive = 0x2;                 // usable by readers
inline constexpr uint32_t kUnused200 = 0x200;            // cleared by remapping only
inline constexpr uint32_t kDefinitionFlag100 = 0x400;    // the definition carries flag 0x100
inline constexpr uint32_t kForeign = 0x800;              // belongs to another node
inline constexpr uint32_t kPersistForeign = 0x1000;      // persist although foreign
inline constexpr uint32_t kDefinitionConverted = 0x2000;
inline constexpr uint32_t kMultiSource = 0x4000;
inline constexpr uint32_t kCheckDefinitionVersion = 0x8000;
inline constexpr uint32_t kSample = 0x10000;

// What publishing keeps of the old status, and what Reset keeps.
inline constexpr uint32_t kKeptByPublishing = kSample | kMultiSource | kDefinitionFlag100;  // 0x14400
inline constexpr uint32_t kKeptByReset = kDefinitionFlag100;

// (status & kGateMask) == kBeingPublished: a job publishes and the data are
// not ready, so readers must wait.
inline constexpr uint32_t kGateMask = kBeingPublished | kDataReady;
// (status & kCleanMask) == kFilesWritten: both files on disk and current.
inline constexpr uint32_t kCleanMask = kFilesWritten | kInfoFileDirty | kCubeFileDirty;
// The info file is current only when neither it nor the loaded data changed.
inline constexpr uint32_t kInfoCleanMask = kLoaded | kInfoFileDirty;

inline constexpr int kKeyTypeShift = 28;

// Bits 28-31 for the key type the files were written with (key type + 3).
constexpr uint32_t KeyTypeBits(int32_t keyType) {
  return (static_cast<uint32_t>(keyType + 3) & 0xFu) << kKeyTypeShift;
}

}  // namespace CubeInstStatus

#include "platform/com/types.h"

// Codes the cube's file operations return (the raised message carries its
// own code, see the callers).
namespace CubeFileResult {
inline constexpr HRESULT kPersistFailed = MakeHResult(0x800645DDu);   // a file could not be written
inline constexpr HRESULT kUnreadable = MakeHResult(0x800645DEu);      // missing, locked, empty or unreadable
inline constexpr HRESULT kWrongVersion = MakeHResult(0x800645DFu);    // a version other than "1.0"
inline constexpr HRESULT kDamaged = MakeHResult(0x800645E1u);         // the content is not what was written
}  // namespace CubeFileResult
