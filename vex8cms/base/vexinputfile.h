// Files that the library reads under a name a caller gave. Such a name may
// stand for anything: a FIFO, whose open for reading waits until a writer
// comes (for ever when none does), a device, a directory. A caller-named file
// is therefore opened without waiting and read only when it is a regular
// file. Symbolic links are followed: a database may be reached through one.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

class VEXInputFile {
 public:
  enum class Status {
    OPENED,       // a regular file, open for reading
    ABSENT,       // nothing under the name (ENOENT)
    NOT_REGULAR,  // a FIFO, device, directory or socket: never read
    FAILED,       // the open failed otherwise; see error()
  };

  // Opens path for reading, close-on-exec; reads block as usual once the
  // file is known to be a regular one.
  explicit VEXInputFile(const std::string& path);
  ~VEXInputFile();
  VEXInputFile(const VEXInputFile&) = delete;
  VEXInputFile& operator=(const VEXInputFile&) = delete;

  Status status() const { return status_; }
  bool isOpen() const { return status_ == Status::OPENED; }
  // errno of an open that failed (ABSENT or FAILED), else 0.
  int error() const { return error_; }
  int fd() const { return fd_; }
  // Size of the file when it was opened.
  off_t size() const { return size_; }
  // Reads until n bytes are in or the file ends (retrying interrupted
  // reads): the count, or -1 with errno set.
  ssize_t readUpTo(void* buffer, size_t n);

  // For a name that another library opens by itself (SQLite): true when the
  // name is free (ENOENT, ENOTDIR: the opener then creates or fails) or
  // holds a regular file; false for anything that an open could wait on, or
  // a name that cannot be examined at all.
  static bool isRegularOrAbsent(const std::string& path);

 private:
  int fd_ = -1;
  Status status_ = Status::FAILED;
  int error_ = 0;
  off_t size_ = 0;
};
