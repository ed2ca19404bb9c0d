#pragma once
// Replaces the running program by another, keeping the process (its id, its
// descriptors without close-on-exec, its environment): a small front program
// becomes the full one without a second process.
#include <string>
#include <vector>

#include "core/error.h"

namespace pelk::platform {

// argv[0] is passed as the new program's own name. Returns only on failure.
void ExecProgram(const std::string& path, const std::vector<std::string>& argv, TError* error = nullptr);

}  // namespace pelk::platform
