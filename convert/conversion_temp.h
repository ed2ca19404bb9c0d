#pragma once
// The name the converter tool writes under until its output is complete:
// the final name's stem, ".part-", eight characters of [0-9a-z], then the
// extension (the tool picks its container by the extension, so it stays
// last): "Clip.part-k3x09a1z.mp4". Only names of this form, in a folder we
// write to, are ever cleaned, and only when no run holds them.
//
// A run holds its temporary file with an advisory lock (the one partial
// downloads take) for as long as it converts; a killed run's lock goes with
// it, which is how the cleaner tells a leftover from a live conversion of
// another copy of the program.
//
// Threads: any.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/platform/partial_file.h"

namespace pelk {

// A fresh, empty file of our form beside `finalStem` (a path without its
// extension), created exclusively. Empty with `error` set when none can be made.
std::string ReserveConversionTemp(const std::string& finalStem, std::string_view extension, TError* error = nullptr);

// Whether a file name (no folder) has the form above.
bool IsConversionTempName(std::string_view fileName);

// Deletes what killed runs left in `folder`: regular files (never a link)
// with a name of our form that no run holds. Missing folders are fine.
void CleanConversionLeftovers(const std::string& folder);

}  // namespace pelk
