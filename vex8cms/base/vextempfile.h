// Temporary files that a writer puts beside the file it replaces (a PKCS#12
// file, a password stash): made under the file's name plus a suffix of ours
// and six random characters, and held under an exclusive flock for as long
// as the writer has them open.
//
// The lock is how a left-over is told from a file in use: a writer that was
// killed leaves its temporary file behind unlocked, while the temporary file
// of a writer still at work is locked. Only unlocked files of exactly our
// name pattern are ever removed.
#pragma once
#include <cstddef>
#include <string>

namespace vextempfile {

// The random part mkostemp puts in place of "XXXXXX".
constexpr size_t kRandomLength = 6;

// Is name (a directory entry, no directory part) the prefix followed by
// exactly six of the characters mkostemp uses (letters and digits)?
bool isTempName(const std::string& name, const std::string& prefix);

// A new, empty file for prefixPath (mode 0600, closed on exec), locked
// exclusively until the returned descriptor is closed. Where the file system
// allows, it has no name yet (O_TMPFILE) and name is left empty: a writer
// killed while it writes then leaves nothing behind. Otherwise it is made as
// prefixPath + six random characters and name receives its path. -1 with
// errno set when it cannot be made.
int create(const std::string& prefixPath, std::string& name);

// Gives a file of create() its temporary name (prefixPath + six random
// characters) in name, just before the writer renames or links it into
// place; nothing to do when it has one already. The file stays locked. False
// with errno set when no name could be given.
bool giveName(int fd, const std::string& prefixPath, std::string& name);

// Links a file of create() to finalPath, which must not exist yet (EEXIST
// then): an unnamed file directly, so that it never has a temporary name a
// kill could leave behind; a named one through that name, which the caller
// removes afterwards. False with errno set.
bool linkInPlace(int fd, const std::string& name, const std::string& finalPath);

// Removes the left-over temporary files of prefixPath (a path whose last
// component is the name prefix, e.g. "/dir/key.p12.tmp."): every entry of
// its directory whose name matches isTempName that is a regular file of this
// user and that nobody holds locked. Links are never followed, and anything
// else (other names, directories, FIFOs, links, files in use) is left alone.
// Answers how many were removed; failures only leave files in place.
size_t removeLeftovers(const std::string& prefixPath);

}  // namespace vextempfile
