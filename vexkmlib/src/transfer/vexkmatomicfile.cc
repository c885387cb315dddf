// Atomic export files on the writers' shared file pieces.
#include "vexkmatomicfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vexfile.h"
#include "vexkm.h"
#include "vextempfile.h"

int vexkm::writeFileAtomically(const char* fileName, const VEXBuffer& bytes, mode_t mode) {
  std::string target(fileName);
  struct stat st {};
  if (::stat(fileName, &st) == 0 && S_ISDIR(st.st_mode)) return VEXKM_ERR_FILE_OPEN_TO_WRITE;
  std::string tempName;
  VEXFd fd(vextempfile::create(target + ".tmp.", tempName));
  if (fd.get() < 0) return VEXKM_ERR_FILE_OPEN_TO_WRITE;
  // Until the rename the temporary file is ours to remove on any failure.
  bool ok = (bytes.empty() || vexfile::writeAll(fd.get(), bytes.data(), bytes.length())) &&
            ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0 &&
            vextempfile::giveName(fd.get(), target + ".tmp.", tempName) &&
            ::rename(tempName.c_str(), target.c_str()) == 0;
  if (!ok) {
    if (!tempName.empty()) ::unlink(tempName.c_str());
    return VEXKM_ERR_FILE_WRITE;
  }
  vexfile::syncDirectory(vexfile::directoryOf(target));
  // A writer killed in the instant between naming its file and the rename
  // left that name: the next write of the target takes it away.
  vextempfile::removeLeftovers(target + ".tmp.");
  return VEXKM_OK;
}
