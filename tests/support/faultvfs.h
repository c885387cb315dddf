// Write faults for the native key database: a SQLite VFS over the system's
// default one whose n-th write, sync or truncate from the moment it is armed
// fails with an I/O error, as a full disk or a failing device would. It must
// become the default VFS before the first key database is opened (the
// engine's own VFS wraps whatever is the default then): install() at static
// initialisation of the test program.
#pragma once

namespace faultvfs {

// Makes the fault VFS the default; true when it is (idempotent).
bool install();
// The n-th file operation from now fails (n >= 1); 0 switches faults off.
void failAt(int n);
// How many faults fired since the last failAt.
int fired();

}  // namespace faultvfs
