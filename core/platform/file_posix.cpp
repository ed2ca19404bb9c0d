/*
 * Linux versions of the file helpers. A write that replaces a file goes to a mkostemp temporary
 * beside the target, which is fsynced, closed and renamed into place. The parent folder is then
 * fsynced so that the rename survives a power cut. Copies try a reflink, then copy_file_range,
 * then a read/write loop. No-replace moves use renameat2, fall back to a hard link, and copy when
 * the two paths are on different file systems. TFd closes each descriptor at scope exit, and
 * TFileLock holds a flock descriptor for its lifetime.
 */
#include "core/platform/file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelk::platform {
namespace {

// Builds messages such as: cannot write "path": followed by the system's text for err.
void SetFileError(TError* error, std::string_view what, const std::string& path, int err) {
  SetError(error, err, std::string(what) + " \"" + path + "\": " + std::strerror(err));
}

// Closes on scope exit; the files here never outlive one call.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Close(); }
  int get() const { return fd_; }
  // Reports whether close succeeded, so a caller can treat a failed close as a failed write. A
  // second call does nothing and returns true.
  bool Close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// "a/b/c" gives "a/b", "/x" gives "/", and "x" gives ".".
std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Loops over short writes and retries on EINTR; on false, errno holds the failed write's code.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The rename itself lives in the folder's entry list: without syncing the
// folder, a power cut may bring the old name back.
void SyncFolder(const std::string& folder) {
  TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// A temporary file beside `target`, so the final rename never crosses file systems.
int MakeTempBeside(const std::string& target, std::string& tempPath) {
  std::vector<char> name(target.begin(), target.end());
  const char suffix[] = ".tmp-XXXXXX";
  // sizeof includes the terminating NUL, which mkostemp needs. The six X's become random
  // characters, so "cfg.xml" gets a temporary "cfg.xml.tmp-" plus six characters.
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) tempPath.assign(name.data());
  return fd;
}

// Read and write through a buffer: the way that works between any two files.
bool CopyByReading(int in, int out, const std::string& from, TError* error) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      SetFileError(error, "cannot read", from, errno);
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) {
      SetFileError(error, "cannot write a copy of", from, errno);
      return false;
    }
  }
}

// Copies the contents of `from` into the open, empty `out` and fsyncs it. A
// reflink shares the blocks where the file system offers it; else the kernel
// copies without the data passing through this process; only when neither
// is possible between these two files are the bytes read and written here.
bool CopyInto(const std::string& from, int out, TError* error) {
  TFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    SetFileError(error, "cannot open", from, errno);
    return false;
  }
  struct stat st {};
  // The source's permission bits are copied onto the temporary; if fstat fails, it keeps the 0600
  // that mkostemp gives.
  if (::fstat(in.get(), &st) == 0) ::fchmod(out, st.st_mode & 07777);
  bool copied = ::ioctl(out, FICLONE, in.get()) == 0;
  if (!copied) {
    // first stays true until a chunk has been copied. Falling back is allowed only then, because
    // afterwards both file offsets have moved and a plain copy would not start from byte 0.
    bool first = true;
    for (;;) {
      // Null offsets make the call advance both descriptors' offsets; chunks are up to 1 GiB, and
      // 0 means the source is exhausted.
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n > 0) {
        first = false;
        continue;
      }
      if (n == 0) {
        copied = true;
        break;
      }
      if (errno == EINTR) continue;
      // Older kernels and some file-system pairs refuse the call outright;
      // nothing was written then, so the plain copy starts from the beginning.
      if (first && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
      SetFileError(error, "cannot copy", from, errno);
      return false;
    }
  }
  if (!copied && !CopyByReading(in.get(), out, from, error)) return false;
  if (::fsync(out) != 0) {
    SetFileError(error, "cannot flush a copy of", from, errno);
    return false;
  }
  return true;
}

// rename() that fails with EEXIST instead of replacing. Some file systems lack
// RENAME_NOREPLACE; a hard link gives the same guarantee there.
int RenameNoReplaceRaw(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // link fails with EEXIST when `to` exists, which keeps the no-replace rule; the source name is
  // then removed.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::optional<TFileStamp> GetFileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  TFileStamp stamp;
  stamp.Device = static_cast<std::uint64_t>(st.st_dev);
  stamp.Inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.Size = static_cast<std::int64_t>(st.st_size);
  // Seconds and nanoseconds are combined into one nanosecond count.
  stamp.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, TError* error) {
  std::string temp;
  TFd fd(MakeTempBeside(path, temp));
  if (fd.get() < 0) {
    SetFileError(error, "cannot create a temporary file for", path, errno);
    return false;
  }
  // The mode is set before the data is written, so the file has it by the time the rename shows it
  // under `path`.
  bool ok = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0;
  ok = ok && WriteAll(fd.get(), data.data(), data.size());
  ok = ok && ::fsync(fd.get()) == 0;
  // errno is saved before Close can overwrite it, so the error names the first step that failed.
  const int err = errno;
  ok = fd.Close() && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
    SyncFolder(ParentOf(path));
    return true;
  }
  SetFileError(error, "cannot write", path, ok ? errno : err);
  ::unlink(temp.c_str());
  return false;
}

TCreateResult CreateFileExclusive(const std::string& path, TError* error) {
  // Created with 0666, which the umask then reduces.
  TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() >= 0) return TCreateResult::Created;
  if (errno == EEXIST) return TCreateResult::Exists;
  SetFileError(error, "cannot create", path, errno);
  return TCreateResult::Failed;
}

bool CopyFileReplacing(const std::string& from, const std::string& to, TError* error) {
  std::string temp;
  TFd out(MakeTempBeside(to, temp));
  if (out.get() < 0) {
    SetFileError(error, "cannot create", to, errno);
    return false;
  }
  bool ok = CopyInto(from, out.get(), error);
  ok = out.Close() && ok;
  if (ok && ::rename(temp.c_str(), to.c_str()) == 0) {
    SyncFolder(ParentOf(to));
    return true;
  }
  // When the copy failed, CopyInto has already filled error.
  if (ok) SetFileError(error, "cannot replace", to, errno);
  ::unlink(temp.c_str());
  return false;
}

bool SyncFile(const std::string& path, TError* error) {
  // O_NOFOLLOW refuses a symbolic link as the last component.
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
    SetFileError(error, "cannot flush", path, errno);
    return false;
  }
  return true;
}

TMoveResult MoveFileNoReplace(const std::string& from, const std::string& to, TError* error) {
  int err = RenameNoReplaceRaw(from, to);
  if (err == 0) {
    SyncFolder(ParentOf(to));
    return TMoveResult::Moved;
  }
  // Exists comes back without error being set.
  if (err == EEXIST) return TMoveResult::Exists;
  // Only a different file system (EXDEV) leads to the copy path.
  if (err != EXDEV) {
    SetFileError(error, "cannot move", from, err);
    return TMoveResult::Failed;
  }
  std::string temp;
  TFd out(MakeTempBeside(to, temp));
  if (out.get() < 0) {
    SetFileError(error, "cannot create", to, errno);
    return TMoveResult::Failed;
  }
  bool ok = CopyInto(from, out.get(), error);
  ok = out.Close() && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return TMoveResult::Failed;
  }
  // The finished copy goes in under the same no-replace rule; `from` is removed only after `to`
  // and its folder are in place and synced.
  err = RenameNoReplaceRaw(temp, to);
  if (err != 0) {
    ::unlink(temp.c_str());
    if (err == EEXIST) return TMoveResult::Exists;
    SetFileError(error, "cannot move", from, err);
    return TMoveResult::Failed;
  }
  SyncFolder(ParentOf(to));
  ::unlink(from.c_str());
  return TMoveResult::Moved;
}

bool MakeFolders(const std::string& path, bool privateMode, TError* error) {
  if (path.empty()) {
    SetError(error, EINVAL, "empty folder path");
    return false;
  }
  // mkdir applies the umask to this mode.
  const mode_t mode = privateMode ? 0700 : 0777;
  std::size_t pos = 0;
  for (;;) {
    // The search starts at pos + 1, so a leading '/' never yields an empty level. For "/a/b", the
    // loop creates "/a" and then "/a/b". For "a/b/", it creates "a" and "a/b", then stops because
    // the trailing '/' ends the path.
    pos = path.find('/', pos + 1);
    const std::string level = path.substr(0, pos);
    // EEXIST is ignored at every level. The stat below checks that the entry is really a folder,
    // since EEXIST is also returned for a file.
    if (!level.empty() && ::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) {
      SetFileError(error, "cannot create folder", level, errno);
      return false;
    }
    if (pos == std::string::npos || pos + 1 >= path.size()) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetFileError(error, "not a folder:", path, ENOTDIR);
    return false;
  }
  return true;
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink does not add a terminator, and a result that fills the buffer may be cut short, so
  // either case counts as unknown.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string UserHomeFolder() {
  // $HOME is used only when it is an absolute path.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

std::optional<TFileLock> TFileLock::Acquire(const std::string& lockPath, std::chrono::milliseconds timeout,
                                            TError* error, TMode mode) {
  // The lock file is created with 0600 if it is missing and is never deleted here.
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetFileError(error, "cannot open lock file", lockPath, errno);
    return std::nullopt;
  }
  // From here, lock owns fd, so each failure return closes it.
  TFileLock lock(fd);
  // flock() has no timeout of its own; the holder keeps the lock only for one
  // short read-modify-write, so polling costs little.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A non-blocking attempt; EWOULDBLOCK means another holder has the lock, and both it and EINTR
    // lead to a retry.
    if (::flock(fd, (mode == TMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = ETIMEDOUT;
      break;
    }
    // The lock is polled every 5 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  SetFileError(error, "cannot lock", lockPath, errno);
  return std::nullopt;
}

TFileLock::TFileLock(TFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TFileLock& TFileLock::operator=(TFileLock&& other) noexcept {
  if (this != &other) {
    // Any lock this object already holds is released before it takes over the other's descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TFileLock::~TFileLock() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace pelk::platform
