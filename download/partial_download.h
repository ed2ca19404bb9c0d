#pragma once
// What lives beside a partial download (core/platform/partial_file.h holds the
// partial itself): the validators of the file it was made from, kept in a
// small file ("NAME.validators"), so a later run resumes with If-Range and
// never appends another file's bytes; and the cleaning of what killed runs
// left in a temporary folder. The validators are written when an answer is
// accepted, before its first byte lands; a run killed at any point leaves a
// pair that belongs together.
//
// Threads: any; one partial is written by one job at a time.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "download/request.h"

namespace pelk {

std::string ValidatorsFileFor(const std::string& partial);

// [Begin, End) of a partial's bytes.
struct TByteSpan {
  std::int64_t Begin = 0;
  std::int64_t End = 0;
  bool operator==(const TByteSpan&) const = default;
};

// A partial that several connections fill has holes: the ranges that are
// done are kept with its validators (one atomic write holds both). nullopt:
// the partial is a plain prefix, as one connection writes it.
std::optional<std::vector<TByteSpan>> ReadPartialSegments(const std::string& partial);
bool WritePartialSegments(const std::string& partial, const TValidators& validators,
                          const std::vector<TByteSpan>& done, TError* error = nullptr);

// Empty when missing or unreadable: the partial is then resumed as before,
// checked only by the sizes the server announces.
std::optional<TValidators> ReadPartialValidators(const std::string& partial);
bool WritePartialValidators(const std::string& partial, const TValidators& validators, TError* error = nullptr);
void DeletePartialValidators(const std::string& partial);

// Whether the file name has the form of the temporary names the program makes
// for downloads: eight upper-case hex digits and ".tmp" ("0A1B2C3D.tmp").
bool HasTempFileNameForm(std::string_view path);
// Whether a file name is a partial's or one of the files the program keeps
// beside a partial (its validators, a restart's copy).
bool IsPartialFileName(std::string_view name);

// Whether a temporary path that came from a record or a batch file names a
// partial this run may resume into or delete: a regular file (never a symbolic
// link, a FIFO or a device) directly inside `tempFolder` (canonical paths, so
// ".." cannot lead out), named in the program's own form, held locked by no
// other run, and shown to be ours: empty (a name just reserved), with its
// validators beside it (written before its first byte), or `madeHere` (the
// caller reserved the name itself in this run). Anything else belongs to
// someone else and is left alone. Never opens a file that is not regular.
bool IsOwnPartial(const std::string& path, const std::string& tempFolder, bool madeHere = false);

// What killed runs left in `tempFolder`: restart files ("X.tmp.restart-XXXXXX")
// whose partial no run holds, and validators ("X.tmp.validators") whose partial
// is gone and is not one of `namedPartials` (the partials a record still
// names). The folder may be any folder the user chose: only names of our own
// making are touched, never a symbolic link or another file. Call it under the
// lock of the record that names the partials.
void CleanPartialLeftovers(const std::string& tempFolder, const std::unordered_set<std::string>& namedPartials);

}  // namespace pelk
