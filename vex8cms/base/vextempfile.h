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

// A new, empty file prefixPath + six random characters (mode 0600, closed on
// exec), locked exclusively until the returned descriptor is closed. -1 with
// errno set when it cannot be made; name receives the file's path.
int create(const std::string& prefixPath, std::string& name);

// Removes the left-over temporary files of prefixPath (a path whose last
// component is the name prefix, e.g. "/dir/key.p12.tmp."): every entry of
// its directory whose name matches isTempName that is a regular file of this
// user and that nobody holds locked. Links are never followed, and anything
// else (other names, directories, FIFOs, links, files in use) is left alone.
// Answers how many were removed; failures only leave files in place.
size_t removeLeftovers(const std::string& prefixPath);

}  // namespace vextempfile
