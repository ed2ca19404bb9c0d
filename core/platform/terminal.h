#pragma once
// Whether a stdio stream is connected to a terminal, so a front end can choose
// between a bar redrawn in place and plain lines for logs and pipes. Any thread.
#include <cstdio>

namespace pelk::platform {

// False for files, pipes, sockets and a null stream.
bool IsTerminal(std::FILE* stream);

}  // namespace pelk::platform
