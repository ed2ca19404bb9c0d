/*
 * Builds a null-terminated argv array that points into the caller's strings, then calls execv.
 * Code after execv runs only on failure, and errno is saved before it is formatted into error.
 */
#include "core/platform/exec.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace pelk::platform {

void ExecProgram(const std::string& path, const std::vector<std::string>& argv, TError* error) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(path.c_str(), args.data());
  const int err = errno;
  SetError(error, err, "cannot start " + path + ": " + std::strerror(err));
}

}  // namespace pelk::platform
