// Which of a manager's tables were left unrestored at start-up: their master
// index file exists but could not be read (locked, damaged, wrong version,
// not decryptable), or the restore stopped before it reached them. Such a
// table is never backed up until the manager restores again, so a table that
// stayed empty never overwrites the index files it could not read.
#pragma once

#include <cstdint>

namespace CubeManagerRestoreState {

enum class Table : uint8_t { kPool = 1, kLookup = 2 };

// Forgets what an earlier restore of `manager` recorded (a restore starts).
void Clear(const void* manager);
void MarkUnrestored(const void* manager, Table table);
bool IsUnrestored(const void* manager, Table table);

}  // namespace CubeManagerRestoreState
