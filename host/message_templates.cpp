/*
 * Holds the message texts of the cube server as a constant table and registers them, key by key,
 * in a resource bundle. The markers %1 to %4 stand for a message's arguments by number, not by
 * place in the sentence: the text for KPL_CUBE_EXCEED_MAX_MEMORY_USAGE names the project as %4
 * before the limit as %3, so renumbering them in reading order would mix up the values. The array
 * size is written out as 40 and has to change with the table: one entry too many does not compile,
 * while one too few leaves an empty entry at the end that would be registered as well.
 */
#include "host/message_templates.h"

#include <array>
#include <string>

namespace CubeHost {

namespace {

// Settings that limit cubes are named with their project setting numbers, so
// that a refusal says which value to change.
constexpr std::array<MessageTemplate, 40> kTemplates{{
    {"LYRCOM_E_NOTINITIALIZED", u"The component %1 is not initialized."},
    {"LYRCOM_E_UNSUPPORTED_ROLE", u"The cube server does not support the role %1."},
    {"AUTHEN_E_USER_NO_PRIV", u"The user has no privilege for this cube in project %1."},
    {"KPL_CUBE_EXCEED_MAX_COUNT",
     u"The maximum number of cubes (%1) of project %2 is reached; raise the maximum cube count (project setting 37)."},
    {"KPL_CUBE_EXCEED_MAX_MEMORY_USAGE",
     u"The cube %1 (%2 KB) does not fit into the cube memory of project %4 (%3 MB); raise the maximum cube memory "
     u"(project setting 38)."},
    {"KPL_CUBEENTRY_NOT_FOUND", u"The cube %1 was not found."},
    {"KPL_CUBEMANANGER_NOT_INITIALIZED", u"The cube manager is not initialized."},
    {"KPL_PERSIST_CUBE_FAILED", u"The cube file %1 could not be copied to %2: %3"},
    {"KPL_CUBE_OFFLINE", u"The cube %1 (%2) is offline."},
    {"KPL_CUBE_PAGEIN_FAILED", u"The cube %1 could not be loaded (error %2)."},
    {"KPL_CUBE_PAGEOUT_FAILED", u"The cube %1 could not be unloaded (error %2)."},
    {"KPL_CUBE_EXECUTING", u"The cube %1 is being published by job %2."},
    {"KPL_CUBEENTRY_UPDATE_FAILED", u"The cube %1 could not be updated (error %2)."},
    {"KPL_CUBE_ADMIN_REMOTE_DISALLOWED", u"%1 is not allowed on the cube %2 of another node."},
    {"KPL_CUBE_NOT_PUBLISHED", u"No cube of the report %1 (%2) is published."},
    {"KPL_CUBE_EXECUTING_CUBE", u"The cube %1 is being published by job %2."},
    {"KPL_CUBE_EXCEED_QUOTA", u"The cube quota of user %1 is exceeded; raise the cube quota (project setting 51)."},
    {"KPL_CUBEENTRY_NOT_FOUND2", u"%1%2"},
    {"KPL_CUBE_EXCEED_QUOTA3",
     u"The cube quota of user %1 is exceeded: %2 MB left of %3 MB; raise the cube quota (project setting 51)."},
    {"E_KPL_ATTRIBUTE_REMAPPING_FAIL_REPORT_SAVEAS", u"The remapped report %1 could not be saved."},
    {"KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE",
     u"The cube %1 (%2 KB) does not fit into the server's cube memory (%3 MB); raise the server's maximum cube "
     u"memory."},
    {"KPL_CUBE_EXPORT_FAIL", u"The cube %1 could not be exported."},
    {"KPL_CUBE_IMPORT_FAILED_IN_COPY", u"The cube file %1 could not be copied to %2: %3"},
    {"KPL_UPDATE_CUBE_FAILED", u"The cube %1 could not be updated."},
    {"KPL_SAVE_CUBE_FAILED", u"The cube %1 could not be saved."},
    {"KPL_CUBE_FILE", u"The cube file %1 could not be opened."},
    {"KPL_WRONG_VERSION", u"The file %1 has a version this server cannot read."},
    {"KPL_CUBEFILE_READ", u"The cube file %1 could not be read: %2"},
    {"KPL_PERSIST_FILE_FAILED", u"The file %1 could not be written."},
    {"KPL_CUBE_UNUSABLE", u"The cube file %1 cannot be used."},
    {"KPL_CUBE_UPGRADING", u"The cube of the report %1 is being upgraded."},
    {"KPL_LOAD_CUBE_FAILED", u"The cube file %1 could not be loaded: %2"},
    {"KPL_PERSIST_FILE_EXECPTION", u"The file %1 could not be written: %2 (error %3)"},
    {"KPL_REMAPPING_FAILED", u"The attributes of the cube %1 could not be remapped."},
    {"KPL_REMAPPING_CUBE_INUSE", u"The cube is in use and cannot be remapped (error %1)."},
    {"KPL_CUBE_FILE_EMPTY", u"The cube file %1 is empty and cannot be copied to %2."},
    {"KPL_CUBE_EXPORT_LOCK", u"The file %1 is locked and cannot be written."},
    {"KPL_CUBE_READ_LOCK", u"The file %1 is locked and cannot be read."},
    {"KPL_REMAPPING_FAILED_OFFINE", u"The cube %1 could not be remapped (%2)."},
    {"hr", u"The operation failed."},
}};

}  // namespace

// The span refers to the table itself and copies nothing. The table is constant and exists for the
// whole run, so callers may keep the span but cannot change the entries through it.
std::span<const MessageTemplate> MessageTemplates() { return kTemplates; }

// Registers the entries in table order. The keys in the table are all different, so no entry here
// competes with another; a new entry needs a key of its own, even where two messages share their
// wording, as KPL_CUBE_EXECUTING and KPL_CUBE_EXECUTING_CUBE do.
void RegisterMessageTemplates(ZrResource::ResourceBundle& bundle) {
  // A separate string is built from the constant text for each call, so the bundle is never handed
  // the table's own storage for the text.
  for (const MessageTemplate& entry : kTemplates) bundle.RegisterTemplate(entry.key, std::u16string(entry.text));
}

}  // namespace CubeHost
