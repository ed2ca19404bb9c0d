#pragma once
// The validators of the file a partial download was made from, kept in a
// small file beside the partial ("NAME.validators"), so a later run resumes
// with If-Range and never appends another file's bytes. Written when an
// answer is accepted, before its first byte lands; a run killed at any point
// leaves a pair that belongs together.
//
// Threads: any; one partial is written by one job at a time.
#include <optional>
#include <string>

#include "core/error.h"
#include "download/request.h"

namespace pelk {

std::string ValidatorsFileFor(const std::string& partial);

// Empty when missing or unreadable: the partial is then resumed as before,
// checked only by the sizes the server announces.
std::optional<TValidators> ReadPartialValidators(const std::string& partial);
bool WritePartialValidators(const std::string& partial, const TValidators& validators, TError* error = nullptr);
void DeletePartialValidators(const std::string& partial);

}  // namespace pelk
