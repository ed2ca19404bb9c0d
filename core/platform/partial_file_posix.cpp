#include "core/platform/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pelk {
namespace {

// An open file description lock: unlike a process lock it conflicts with a
// second open of the same file in this process too, and closing some other
// descriptor of the file does not drop it.
bool LockExclusive(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::string Describe(const std::string& what, const std::string& path, int code) {
  return what + " \"" + path + "\": " + std::strerror(code);
}

}  // namespace

TPartialFile::~TPartialFile() { Close(); }

bool TPartialFile::Open(const std::string& path, TError& error) {
  Close();
  // A racing owner may rename a fresh file over the path between our open and
  // our lock; the lock must be on the file the path names, so check and retry.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NOFOLLOW: a link planted at the target must not redirect our writes.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      error.Set(errno, Describe("Cannot open", path, errno));
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      error.Set(errno, Describe("Cannot open", path, errno));
      ::close(fd);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error.Set(EISDIR, "Cannot write \"" + path + "\": not a regular file");
      ::close(fd);
      return false;
    }
    if (!LockExclusive(fd)) {
      const int code = errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
      error.Set(code, code == EWOULDBLOCK ? "\"" + path + "\" is being written by another download"
                                          : Describe("Cannot lock", path, code));
      ::close(fd);
      return false;
    }
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      fd_ = fd;
      path_ = path;
      pos_ = 0;
      return true;
    }
    ::close(fd);
  }
  error.Set(EBUSY, Describe("Cannot open", path, EBUSY));
  return false;
}

std::int64_t TPartialFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool TPartialFile::TruncateAt(std::int64_t size) {
  if (::ftruncate(WriteFd(), size) != 0) {
    lastError_ = errno;
    return false;
  }
  pos_ = size;
  return true;
}

bool TPartialFile::BeginRestart() {
  AbandonRestart();
  std::string pattern = path_ + ".restart-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  if (!LockExclusive(fd) || ::fchmod(fd, 0644) != 0) {
    lastError_ = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    return false;
  }
  freshFd_ = fd;
  freshPath_ = std::move(pattern);
  pos_ = 0;
  return true;
}

bool TPartialFile::CommitRestart() {
  if (freshFd_ < 0) return true;
  if (::rename(freshPath_.c_str(), path_.c_str()) != 0) {
    lastError_ = errno;
    return false;
  }
  // The old partial's lock goes with its descriptor; the fresh file, locked
  // since its creation, is the partial now.
  ::close(fd_);
  fd_ = freshFd_;
  freshFd_ = -1;
  freshPath_.clear();
  return true;
}

void TPartialFile::AbandonRestart() {
  if (freshFd_ < 0) return;
  ::unlink(freshPath_.c_str());
  ::close(freshFd_);
  freshFd_ = -1;
  freshPath_.clear();
}

bool TPartialFile::Write(const char* data, std::size_t size) {
  // A failed write fails the transfer; a resume reads the file's real size.
  if (!WriteAt(pos_, data, size)) return false;
  pos_ += static_cast<std::int64_t>(size);
  return true;
}

bool TPartialFile::WriteAt(std::int64_t offset, const char* data, std::size_t size) {
  const int fd = WriteFd();
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool TPartialFile::Preallocate(std::int64_t size) {
  const int fd = WriteFd();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size >= size) return true;
  const int rc = ::posix_fallocate(fd, 0, size);
  if (rc == 0) return true;
  // Some file systems cannot reserve blocks; a sparse file of the size does.
  if ((rc == EOPNOTSUPP || rc == EINVAL) && ::ftruncate(fd, size) == 0) return true;
  lastError_ = rc == EOPNOTSUPP || rc == EINVAL ? errno : rc;
  return false;
}

bool TPartialFile::Sync() {
  if (::fsync(WriteFd()) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

void TPartialFile::Close() {
  AbandonRestart();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PartialFileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PartialFileInUse(const std::string& path) {
  // A path from outside may be a FIFO by now: an open must never wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(::getpid()); }

}  // namespace pelk
