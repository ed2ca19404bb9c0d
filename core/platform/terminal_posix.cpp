/*
 * Answers terminal questions for a stdio stream through its descriptor. IsTerminal gates the other
 * two functions, so a pipe or file gets 0 columns or a failed read and its settings are never
 * touched.
 */
#include "core/platform/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace pelk::platform {

bool IsTerminal(std::FILE* stream) {
  if (!stream) return false;
  const int fd = ::fileno(stream);
  return fd >= 0 && ::isatty(fd) == 1;
}

int TerminalColumns(std::FILE* stream) {
  if (!IsTerminal(stream)) return 0;
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool ReadLineNoEcho(std::FILE* stream, std::string& line) {
  if (!IsTerminal(stream)) return false;
  const int fd = ::fileno(stream);
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the newline, so the cursor moves past the hidden input when Enter is
  // pressed.
  quiet.c_lflag |= ECHONL;
  if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return false;
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(stream)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  // A trailing carriage return is dropped, so a CR LF line end gives the same text as LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

}  // namespace pelk::platform
