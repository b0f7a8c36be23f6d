// The status codes the module raises through LYRComError::ReportError, each
// with its message key. The host's message catalogue holds the texts; the
// module holds only codes and keys.
//
//   LYRCOM_E_NOTINITIALIZED              the code (HRESULT constant)
//   MessageKeyOf(LYRCOM_E_NOTINITIALIZED) "LYRCOM_E_NOTINITIALIZED"
//
// A failure passed on from a called operation is raised again with its own
// code and the key kPassedOnMessageKey ("hr").
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/types.h"

// (key, code): the key is the constant's name.
#define CUBESERVER_STATUS_CODES(X)                             \
  X(LYRCOM_E_NOTINITIALIZED, 0x8004100Au)                      \
  X(LYRCOM_E_UNSUPPORTED_ROLE, 0x80041013u)                    \
  X(AUTHEN_E_USER_NO_PRIV, 0x80041E28u)                        \
  X(KPL_CUBE_EXCEED_MAX_COUNT, 0x800645D8u)                    \
  X(KPL_CUBE_EXCEED_MAX_MEMORY_USAGE, 0x800645D9u)             \
  X(KPL_CUBEENTRY_NOT_FOUND, 0x800645DBu)                      \
  X(KPL_CUBEMANANGER_NOT_INITIALIZED, 0x800645DCu)             \
  X(KPL_PERSIST_CUBE_FAILED, 0x800645DDu)                      \
  X(KPL_CUBE_OFFLINE, 0x800645E2u)                             \
  X(KPL_CUBE_PAGEIN_FAILED, 0x800645E4u)                       \
  X(KPL_CUBE_PAGEOUT_FAILED, 0x800645E5u)                      \
  X(KPL_CUBE_EXECUTING, 0x800645E6u)                           \
  X(KPL_CUBEENTRY_UPDATE_FAILED, 0x800645E7u)                  \
  X(KPL_CUBE_ADMIN_REMOTE_DISALLOWED, 0x800645F1u)             \
  X(KPL_CUBE_NOT_PUBLISHED, 0x80064618u)                       \
  X(KPL_CUBE_EXECUTING_CUBE, 0x8006473Eu)                      \
  X(KPL_CUBE_EXCEED_QUOTA, 0x80064882u)                        \
  X(KPL_CUBEENTRY_NOT_FOUND2, 0x800648BAu)                     \
  X(KPL_CUBE_EXCEED_QUOTA3, 0x800648BDu)                       \
  X(E_KPL_ATTRIBUTE_REMAPPING_FAIL_REPORT_SAVEAS, 0x800648C7u) \
  X(KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE, 0x800648CBu)      \
  X(KPL_CUBE_EXPORT_FAIL, 0x800648D3u)                         \
  X(KPL_CUBE_IMPORT_FAILED_IN_COPY, 0x8006FBF4u)               \
  X(KPL_UPDATE_CUBE_FAILED, 0x8006FBF5u)                       \
  X(KPL_SAVE_CUBE_FAILED, 0x8006FBF6u)                         \
  X(KPL_CUBE_FILE, 0x8006FBF7u)                                \
  X(KPL_WRONG_VERSION, 0x8006FBF8u)                            \
  X(KPL_CUBEFILE_READ, 0x8006FBF9u)                            \
  X(KPL_PERSIST_FILE_FAILED, 0x8006FBFAu)                      \
  X(KPL_CUBE_UNUSABLE, 0x8006FBFBu)                            \
  X(KPL_CUBE_UPGRADING, 0x8006FBFCu)                           \
  X(KPL_LOAD_CUBE_FAILED, 0x8006FBFDu)                         \
  X(KPL_PERSIST_FILE_EXECPTION, 0x8006FBFFu)                   \
  X(KPL_REMAPPING_FAILED, 0x8006FC00u)                         \
  X(KPL_REMAPPING_CUBE_INUSE, 0x8006FC02u)                     \
  X(KPL_CUBE_FILE_EMPTY, 0x8006FC03u)                          \
  X(KPL_CUBE_EXPORT_LOCK, 0x8006FC04u)                         \
  X(KPL_CUBE_READ_LOCK, 0x8006FC06u)                           \
  X(KPL_REMAPPING_FAILED_OFFINE, 0x8006FC09u)

#define CUBESERVER_DECLARE_STATUS_CODE(key, value) inline constexpr HRESULT key = MakeHResult(value);
CUBESERVER_STATUS_CODES(CUBESERVER_DECLARE_STATUS_CODE)
#undef CUBESERVER_DECLARE_STATUS_CODE

struct StatusCodeEntry {
  HRESULT code;
  std::string_view key;
};

#define CUBESERVER_STATUS_CODE_ENTRY(key, value) StatusCodeEntry{MakeHResult(value), #key},
inline constexpr StatusCodeEntry kStatusCodeTable[] = {CUBESERVER_STATUS_CODES(CUBESERVER_STATUS_CODE_ENTRY)};
#undef CUBESERVER_STATUS_CODE_ENTRY

// The key of a failure passed on from a called operation.
inline constexpr std::string_view kPassedOnMessageKey = "hr";

// The message key of one of the module's own codes; "hr" for any other code.
constexpr std::string_view MessageKeyOf(HRESULT code) {
  for (const StatusCodeEntry& entry : kStatusCodeTable) {
    if (entry.code == code) return entry.key;
  }
  return kPassedOnMessageKey;
}
