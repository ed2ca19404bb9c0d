#pragma once
// The owner of a partial download: the file a transfer writes into, locked for
// as long as it is open, plus the fresh file a restart writes into until it may
// replace the partial.
//
// Open never follows a symbolic link at the last component, is close-on-exec,
// creates the file when missing and never truncates at open (a failed request
// must not wipe a partial file). It takes an exclusive advisory lock (an open
// file description lock, so two owners conflict also inside one process); a
// partial held by another run cannot be opened and reports EWOULDBLOCK.
//
// A restart (the server sent another file, or ignored the range) writes into a
// fresh temporary file beside the partial. The old partial stays as it was
// until the restart is committed: then the fresh file is renamed over it and
// writing goes on at the same path. A restart that is abandoned, or an owner
// destroyed before the commit, deletes only the fresh file.
//
// Threads: one owner at a time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace pelk {

class TPartialFile {
 public:
  TPartialFile() = default;
  ~TPartialFile();
  TPartialFile(const TPartialFile&) = delete;
  TPartialFile& operator=(const TPartialFile&) = delete;

  // On failure returns false with the system error number and a message.
  bool Open(const std::string& path, TError& error);
  // Size of the partial at the path (not of a restart in progress), -1 on error.
  std::int64_t Size() const;
  // Cuts the file being written to `size` bytes and puts the write position there.
  bool TruncateAt(std::int64_t size);
  // Puts the write position at `offset` (the end when resuming).
  void SeekTo(std::int64_t offset) { pos_ = offset; }
  std::int64_t Position() const { return pos_; }

  // Starts writing into a fresh, empty, locked file beside the partial.
  bool BeginRestart();
  bool Restarting() const { return freshFd_ >= 0; }
  // Renames the fresh file over the partial; writing goes on where it was.
  bool CommitRestart();
  // Deletes the fresh file; the partial is as it was before BeginRestart.
  void AbandonRestart();

  // Writes everything or fails; errno-style code in LastError().
  bool Write(const char* data, std::size_t size);
  // Writes at `offset` without moving the write position: the connections of
  // one file each fill their own range.
  bool WriteAt(std::int64_t offset, const char* data, std::size_t size);
  // Gives the file its final size up front (blocks reserved where the file
  // system can), keeping the bytes already there.
  bool Preallocate(std::int64_t size);
  bool Sync();
  void Close();
  int LastError() const { return lastError_; }
  const std::string& Path() const { return path_; }

 private:
  int WriteFd() const { return freshFd_ >= 0 ? freshFd_ : fd_; }

  std::string path_;
  std::string freshPath_;
  int fd_ = -1;
  int freshFd_ = -1;
  std::int64_t pos_ = 0;
  int lastError_ = 0;
};

// Whether a regular file exists at path (a symbolic link does not count).
bool PartialFileExists(const std::string& path);

// Whether another owner holds the partial at path locked right now (false
// when there is no such file). Does not create the file.
bool PartialFileInUse(const std::string& path);

// This process's id: the record of unfinished work names the run that holds a
// partial with it.
std::int64_t CurrentProcessId();

}  // namespace pelk
