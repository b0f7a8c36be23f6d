// What the single-cube operations tell the host: the codes of the cube
// notification sink, the change listeners and the statistics sink, and the
// helpers that send them. Every channel is best effort: a channel that cannot
// be reached or fails is skipped and the operation goes on.
#pragma once

#include "CubeServer/manager/cube_manager.h"
#include "platform/com/guid.h"
#include "platform/com/types.h"

// Codes told to the notification sink with a cube id.
namespace CubeNotification {
inline constexpr LONG kActivated = 1;
inline constexpr LONG kDeactivated = 2;
inline constexpr LONG kImported = 3;
inline constexpr LONG kDeleted = 4;
inline constexpr LONG kPagedIn = 5;
inline constexpr LONG kForeignAddedOrRefreshed = 6;
inline constexpr LONG kLoadedFromFiles = 8;
inline constexpr LONG kPagedOut = 9;
}  // namespace CubeNotification

// Event codes of the statistics sink.
namespace CubeStatisticsEvent {
inline constexpr LONG kPoolEntryForJob = 0x10000;
inline constexpr LONG kPublishBase = 0x20000;  // + the republish action, up to 0x2FFFF
inline constexpr LONG kRetrieved = 0x40000;
inline constexpr LONG kDeleted = 0x60000;
inline constexpr LONG kActivated = 0x70000;
inline constexpr LONG kDeactivated = 0x80000;
inline constexpr LONG kPagedIn = 0x90000;
inline constexpr LONG kPagedOut = 0xA0000;
inline constexpr LONG kRetrievedOther = 0xB0000;

// Whether the sink is told the cube's size and count 1 for `eventCode`.
constexpr bool ReportsSize(LONG eventCode) {
  return eventCode == kPoolEntryForJob || eventCode == kRetrieved || eventCode == kActivated ||
         eventCode == kPagedIn || eventCode == kRetrievedOther ||
         (eventCode >= kPublishBase && eventCode <= kPublishBase + 0xFFFF);
}
}  // namespace CubeStatisticsEvent

namespace CubeChannels {

// Now as a local OLE date: the start and end times of a statistics event.
DATE LocalNow();

// The publish event of a republish behaviour type: 0 gives 0x20009, 1 to 4
// give 0x20001 to 0x20004, any other type 0x20000.
LONG RepublishActionOf(LONG republishType);

// Tells the notification sink (fetched anew) `code` for the cube, with the
// manager's admin interface.
void NotifyCube(CLYRCubeManager& manager, const GUID& cubeId, LONG code);

// Tells both change listeners, the second one first.
void TellChangeListeners(CLYRCubeManager& manager, const GUID& cubeId, LONG operation, DATE time);

}  // namespace CubeChannels
