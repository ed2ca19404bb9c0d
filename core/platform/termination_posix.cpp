/*
 * Turns termination signals into bytes on a non-blocking, close-on-exec pipe. The handler writes
 * one byte per signal to writeEnd, and the event loop watches and drains the read end.
 */
#include "core/platform/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace pelk::platform {
namespace {

int writeEnd = -1;

// Async-signal-safe: one byte into the pipe, errno left as it was.
void OnRequest(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

int WatchTerminationRequests() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  writeEnd = fds[1];
  struct sigaction action {};
  action.sa_handler = OnRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGHUP, SIGINT}) sigaction(number, &action, nullptr);
  return fds[0];
}

int TakeTerminationRequests(int fd) {
  int count = 0;
  char buffer[64];
  // The read end is non-blocking, so the loop takes every pending byte and stops once read finds
  // nothing; each byte counts as one request.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) count += static_cast<int>(n);
  return count;
}

}  // namespace pelk::platform
