#pragma once
// Starting helper programs (the desktop's opener, the D-Bus call) from an
// argument vector. Never a shell string: every outside value is one argument.
// The child's stdin is /dev/null, its stdout is discarded, and no descriptor of
// ours leaks into it. Any thread.
#include <chrono>
#include <string>
#include <vector>

namespace pelk::platform {

// Starts argv[0] (looked up on PATH) and returns at once; the child is reaped
// in the background so it never lingers as a zombie. False when it could not
// be started.
bool SpawnDetached(const std::vector<std::string>& argv, std::string* error = nullptr);

// Starts argv[0] and waits up to `timeout` for it. Returns its exit code,
// 128 + signal when a signal ended it, or -1 when it could not be started or
// had to be killed at the deadline.
int RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
               std::string* error = nullptr);

// True when `name` is an executable file in one of the PATH folders.
bool IsProgramOnPath(const std::string& name);

}  // namespace pelk::platform
