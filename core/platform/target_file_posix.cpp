/*
 * Wraps a POSIX descriptor for a download's output file. Open creates the file or reuses it
 * without truncating. Writes go through pwrite at an offset kept in pos_ rather than the
 * descriptor's own position, so TruncateAt and SeekTo only move that number. The usual order is
 * open, then truncate or seek, then write, sync and close. Close also runs from the destructor,
 * from move assignment and before a reopen, so one object never holds two descriptors.
 */
#include "core/platform/target_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelk {

TargetFile::~TargetFile() { Close(); }

TargetFile::TargetFile(TargetFile&& other) noexcept
    : fd_(other.fd_), pos_(other.pos_), lastError_(other.lastError_) {
  // The moved-from object must not close the descriptor it no longer owns when it is destroyed.
  other.fd_ = -1;
}

TargetFile& TargetFile::operator=(TargetFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pos_ = other.pos_;
    lastError_ = other.lastError_;
    other.fd_ = -1;
  }
  return *this;
}

bool TargetFile::Open(const std::string& path, int& errorCode, std::string& message) {
  Close();
  // O_NOFOLLOW: a link planted at the target must not redirect our writes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    errorCode = errno;
    message = "Cannot open \"" + path + "\": " + std::strerror(errorCode);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    errorCode = errno;
    message = "Cannot open \"" + path + "\": " + std::strerror(errorCode);
    ::close(fd);
    return false;
  }
  // A FIFO, device or other non-regular file that opened successfully is turned away here and
  // reported as EISDIR, whatever its real kind.
  if (!S_ISREG(st.st_mode)) {
    errorCode = EISDIR;
    message = "Cannot write \"" + path + "\": not a regular file";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  // A reopened file always starts at offset 0; the caller seeks or truncates before writing.
  pos_ = 0;
  return true;
}

std::int64_t TargetFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool TargetFile::TruncateAt(std::int64_t size) {
  if (::ftruncate(fd_, size) != 0) {
    lastError_ = errno;
    return false;
  }
  pos_ = size;
  return true;
}

bool TargetFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    // pwrite may write fewer bytes than asked, so the loop advances data, size and pos_ by what
    // was written and retries a call interrupted by a signal.
    const ssize_t n = ::pwrite(fd_, data, size, pos_);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    pos_ += n;
  }
  return true;
}

bool TargetFile::Sync() {
  if (::fsync(fd_) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

void TargetFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TargetFileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace pelk
