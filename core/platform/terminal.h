#pragma once
// Whether a stdio stream is connected to a terminal, so a front end can choose
// between a bar redrawn in place and plain lines for logs and pipes. Any thread.
#include <cstdio>
#include <string>

namespace pelk::platform {

// False for files, pipes, sockets and a null stream.
bool IsTerminal(std::FILE* stream);

// The width of the terminal a stream is connected to, in columns; 0 when it
// is no terminal or does not say.
int TerminalColumns(std::FILE* stream);

// Reads one line from a terminal stream without echoing it (a password); the
// echo comes back even when reading fails. False at end of input or when the
// stream is no terminal.
bool ReadLineNoEcho(std::FILE* stream, std::string& line);

}  // namespace pelk::platform
