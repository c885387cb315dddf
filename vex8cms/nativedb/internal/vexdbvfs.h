// The SQLite VFS every connection of the native engine uses.
#pragma once

namespace vexdbvfs {
// Name of the VFS to pass to sqlite3_open_v2 (registered on first use, not
// as the process default, so no other SQLite user in the process is touched).
const char* name();
}  // namespace vexdbvfs
