#pragma once
// The file a download writes into. Opened without following a symbolic link at
// the last component, close-on-exec, created when missing, never truncated at
// open (a failed request must not wipe a partial file): the writer truncates
// once it knows the answer restarts the file.
//
// Threads: one owner at a time.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pelk {

class TargetFile {
 public:
  TargetFile() = default;
  ~TargetFile();
  TargetFile(TargetFile&& other) noexcept;
  TargetFile& operator=(TargetFile&& other) noexcept;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // On failure returns false with the system error number and a message.
  bool Open(const std::string& path, int& errorCode, std::string& message);
  // Current size of the file on disk, -1 on error.
  std::int64_t Size() const;
  // Cuts the file to `size` bytes and puts the write position there.
  bool TruncateAt(std::int64_t size);
  // Puts the write position at `offset` (the end when resuming).
  void SeekTo(std::int64_t offset) { pos_ = offset; }
  // Writes everything or fails; errno-style code in LastError().
  bool Write(const char* data, std::size_t size);
  bool Sync();
  void Close();
  int LastError() const { return lastError_; }

 private:
  int fd_ = -1;
  std::int64_t pos_ = 0;
  int lastError_ = 0;
};

// Whether a regular file exists at path (a symbolic link does not count).
bool TargetFileExists(const std::string& path);

}  // namespace pelk
