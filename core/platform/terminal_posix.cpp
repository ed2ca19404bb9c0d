#include "core/platform/terminal.h"

#include <unistd.h>

namespace pelk::platform {

bool IsTerminal(std::FILE* stream) {
  if (!stream) return false;
  const int fd = ::fileno(stream);
  return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace pelk::platform
