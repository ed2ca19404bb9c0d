#pragma once
// A connected local (AF_UNIX) stream socket for a short exchange with
// deadlines: the second copy's hand-over to the running one. Never blocks
// past its deadline, so a hung peer cannot hold the caller forever.
//
// Threads: one owner thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelk::platform {

class TLocalStream {
 public:
  enum class TConnect { Connected, NoListener, Busy, Failed };
  // One attempt. NoListener: no socket file or nobody listens on it; Busy: the
  // listener's queue is full. Both are worth a retry while the owner starts.
  TConnect Connect(const std::string& path, TError* error = nullptr);

  TLocalStream() = default;
  TLocalStream(TLocalStream&& other) noexcept;
  TLocalStream& operator=(TLocalStream&& other) noexcept;
  TLocalStream(const TLocalStream&) = delete;
  TLocalStream& operator=(const TLocalStream&) = delete;
  ~TLocalStream();

  bool WriteAll(std::string_view bytes, std::chrono::milliseconds timeout, TError* error = nullptr);
  // Exactly `count` bytes, or nullopt on end of stream, error or deadline.
  std::optional<std::string> ReadExact(std::size_t count, std::chrono::milliseconds timeout, TError* error = nullptr);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace pelk::platform
