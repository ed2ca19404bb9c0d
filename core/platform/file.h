#pragma once
// File-system calls that must be atomic or durable, behind a portable face.
// Every function is stateless and safe on any thread; failures come back as a
// result plus an error (errno and a message) in `error` when given, never as an exception.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelk::platform {

// Identity and change stamp of a file, so a reader can tell that another copy
// of the program has replaced it since the last read.
struct TFileStamp {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedNs = 0;
  bool operator==(const TFileStamp&) const = default;
};
std::optional<TFileStamp> GetFileStamp(const std::string& path);

// Writes `data` to a temporary file beside `path`, fsyncs it, gives it `mode`
// and renames it over `path`. A crash leaves the old file or the new one,
// never half of each; a failure leaves the old file untouched.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, TError* error = nullptr);

enum class TCreateResult { Created, Exists, Failed };
// Creates an empty file only when no entry of that name exists (O_EXCL), so two
// threads or two copies reserving the same name can never both get it.
TCreateResult CreateFileExclusive(const std::string& path, TError* error = nullptr);

// Copies `from` over `to` through a temporary file and a rename: readers of
// `to` see the old file or the complete copy. The copy is fsynced.
bool CopyFileReplacing(const std::string& from, const std::string& to, TError* error = nullptr);

// Flushes the file's data to the disk (a file another program wrote, before
// it is moved into place).
bool SyncFile(const std::string& path, TError* error = nullptr);

enum class TMoveResult { Moved, Exists, Failed };
// Moves without ever replacing an existing `to`. Across file systems the data
// is copied, fsynced, put in place under the same no-replace rule, and only
// then is `from` deleted.
TMoveResult MoveFileNoReplace(const std::string& from, const std::string& to, TError* error = nullptr);

// Creates every missing level of `path`. Levels created here get mode 0700
// when `privateMode` is set (settings, data, temporary downloads), else the
// usual 0777 less the umask. True when the folder exists afterwards.
bool MakeFolders(const std::string& path, bool privateMode, TError* error = nullptr);

// Full path of the running executable; empty when the system cannot tell.
std::string ExecutablePath();

// $HOME, else the account's home folder from the user database; empty when neither is known.
std::string UserHomeFolder();

// An advisory lock held on a lock file for the owner's lifetime. Exclusive, it
// serialises read-modify-write cycles between objects and between processes;
// shared, any number of holders keep an exclusive one out.
class TFileLock {
 public:
  enum class TMode { Exclusive, Shared };
  // Waits up to `timeout` for the lock; nullopt when it cannot be had
  // (EWOULDBLOCK-style code ETIMEDOUT when another holder kept it).
  static std::optional<TFileLock> Acquire(const std::string& lockPath, std::chrono::milliseconds timeout,
                                          TError* error = nullptr, TMode mode = TMode::Exclusive);
  TFileLock(TFileLock&& other) noexcept;
  TFileLock& operator=(TFileLock&& other) noexcept;
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  ~TFileLock();

 private:
  explicit TFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace pelk::platform
