/*
 * Keeps a small text file beside each partial download: its ETag, Last-Modified, an optional
 * "Done:" list of finished ranges, and the total, one "Key: value" line each, with the total
 * always written last. The writers build the whole text and replace the file in one atomic write.
 * The readers return nullopt for an unknown line, a bad total, an oversized file or a missing
 * total, so a file that was cut short is not trusted. ReadPartialSegments first runs the
 * validators read as that completeness check. The rest decides which files in the temporary folder
 * are the program's own, and sweeps up what killed runs left there.
 */
#include "download/partial_download.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/file_utils.h"
#include "core/platform/file.h"
#include "core/platform/partial_file.h"

namespace pelk {
namespace {

constexpr std::string_view kETag = "ETag: ";
constexpr std::string_view kLastModified = "Last-Modified: ";
constexpr std::string_view kTotal = "Total: ";
constexpr std::string_view kSegments = "Done: ";
// Caps the validators file at 16 KiB; the reader asks for one byte more, so a larger file can be
// told apart and rejected.
constexpr std::size_t kMaxSize = 16 * 1024;

// A value holding CR or LF would write extra lines, which the reader rejects as unknown.
bool OneLine(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

// "0A1B2C3D.tmp" gives "0A1B2C3D.tmp.validators", the suffix that kValidators matches below.
std::string ValidatorsFileFor(const std::string& partial) { return partial + ".validators"; }

std::optional<TValidators> ReadPartialValidators(const std::string& partial) {
  std::ifstream in(ValidatorsFileFor(partial), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount is how many bytes were actually read, so a short file shrinks the buffer to its real
  // length.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxSize) return std::nullopt;
  TValidators v;
  bool total = false;
  std::istringstream lines(text);
  // Lines split only at '\n'. When a key repeats, its last line wins.
  for (std::string line; std::getline(lines, line);) {
    const std::string_view l(line);
    if (l.starts_with(kETag)) {
      v.ETag = l.substr(kETag.size());
    } else if (l.starts_with(kLastModified)) {
      v.LastModified = l.substr(kLastModified.size());
    } else if (l.starts_with(kSegments)) {
      // The ranges of a partial with holes (ReadPartialSegments).
    } else if (l.starts_with(kTotal)) {
      const std::string_view n = l.substr(kTotal.size());
      // from_chars must take the whole rest and skips no spaces: "Total: 12x", "Total:  5" and
      // "Total: -1" all fail.
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v.Total);
      if (ec != std::errc() || end != n.data() + n.size() || v.Total < 0) return std::nullopt;
      total = true;
    } else {
      // Any other line, including an empty one, means the file is not one this code wrote.
      return std::nullopt;
    }
  }
  // The total line is written last: without it the file was cut short.
  if (!total) return std::nullopt;
  return v;
}

// No "Done:" line is written here, so after this call ReadPartialSegments returns nullopt and the
// partial counts as a plain prefix again.
bool WritePartialValidators(const std::string& partial, const TValidators& v, TError* error) {
  std::string text;
  // A header value with a line break was never sent back; it is not kept either.
  if (!v.ETag.empty() && OneLine(v.ETag)) text += std::string(kETag) + v.ETag + '\n';
  if (!v.LastModified.empty() && OneLine(v.LastModified)) text += std::string(kLastModified) + v.LastModified + '\n';
  // The total is written even when it is 0, because the reader needs it to accept the file.
  text += std::string(kTotal) + std::to_string(v.Total) + '\n';
  return platform::WriteFileAtomic(ValidatorsFileFor(partial), text, 0600, error);
}

// The "Done:" line holds spans "B-E" split by spaces. They must be ascending and non-overlapping
// (touching is allowed), lie within [0, Total], and each must be non-empty. With Total 1000,
// "Done: 0-100 200-300 " gives {0,100},{200,300}. An empty "Done:" line gives an empty vector,
// meaning nothing is done.
std::optional<std::vector<TByteSpan>> ReadPartialSegments(const std::string& partial) {
  const auto validators = ReadPartialValidators(partial);  // also proves the file was written whole
  if (!validators) return std::nullopt;
  std::ifstream in(ValidatorsFileFor(partial), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!std::string_view(line).starts_with(kSegments)) continue;
    std::vector<TByteSpan> done;
    std::istringstream spans(line.substr(kSegments.size()));
    for (std::string span; spans >> span;) {
      TByteSpan s;
      const auto dash = span.find('-');
      if (dash == std::string::npos) return std::nullopt;
      const auto [e1, ec1] = std::from_chars(span.data(), span.data() + dash, s.Begin);
      const auto [e2, ec2] = std::from_chars(span.data() + dash + 1, span.data() + span.size(), s.End);
      if (ec1 != std::errc() || ec2 != std::errc() || e1 != span.data() + dash || e2 != span.data() + span.size() ||
          s.Begin < 0 || s.End <= s.Begin || s.End > validators->Total || (!done.empty() && s.Begin < done.back().End))
        return std::nullopt;
      done.push_back(s);
    }
    // Only the first "Done:" line is read.
    return done;
  }
  return std::nullopt;
}

bool WritePartialSegments(const std::string& partial, const TValidators& v, const std::vector<TByteSpan>& done,
                          TError* error) {
  std::string text;
  if (!v.ETag.empty() && OneLine(v.ETag)) text += std::string(kETag) + v.ETag + '\n';
  if (!v.LastModified.empty() && OneLine(v.LastModified)) text += std::string(kLastModified) + v.LastModified + '\n';
  text += kSegments;
  // Each span is followed by a space; the reader's >> skips it.
  for (const auto& s : done) text += std::to_string(s.Begin) + "-" + std::to_string(s.End) + " ";
  text += '\n';
  text += std::string(kTotal) + std::to_string(v.Total) + '\n';
  return platform::WriteFileAtomic(ValidatorsFileFor(partial), text, 0600, error);
}

// Only the part after the last '/' is checked. It must be exactly twelve characters, with
// upper-case hex only: "0a1b2c3d.tmp" fails.
bool HasTempFileNameForm(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view kExt = ".tmp";
  constexpr std::size_t kDigits = 8;
  if (name.size() != kDigits + kExt.size() || !name.ends_with(kExt)) return false;
  return std::all_of(name.begin(), name.begin() + kDigits,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Cheap name checks come first, then the regular-file test before anything is opened, then the
// lock, then proof of ownership. A true madeHere skips reading the size.
bool IsOwnPartial(const std::string& path, const std::string& tempFolder, bool madeHere) {
  if (path.empty() || tempFolder.empty() || !HasTempFileNameForm(path)) return false;
  // Checked before anything opens it: opening a FIFO would block the run.
  if (!IsRegularFileInFolder(path, tempFolder)) return false;
  if (PartialFileInUse(path)) return false;  // another run's live download
  return madeHere || GetFileSize64(path) == 0 || PartialFileExists(ValidatorsFileFor(path));
}

void DeletePartialValidators(const std::string& partial) { DeleteFileIfExists(ValidatorsFileFor(partial)); }

namespace {
// What lies beside a partial "0A1B2C3D.tmp": its validators, and the copy a
// restart from byte 0 writes before it replaces the partial.
constexpr std::string_view kRestart = ".tmp.restart-";
constexpr std::string_view kValidators = ".tmp.validators";
// Six characters follow "restart-"; what they are is not checked.
constexpr std::size_t kRestartSuffix = 6;
constexpr std::size_t kTmp = std::string_view(".tmp").size();
}  // namespace

// Accepts a bare partial name, that name plus ".validators", or that name plus ".restart-" and six
// characters. For "0A1B2C3D.tmp.restart-abc123", rest starts at offset 8 and is
// ".tmp.restart-abc123": 13 plus 6 characters.
bool IsPartialFileName(std::string_view name) {
  if (HasTempFileNameForm(name)) return true;
  constexpr std::size_t kPartialName = 8 + kTmp;
  if (name.size() <= kPartialName || !HasTempFileNameForm(name.substr(0, kPartialName))) return false;
  const std::string_view rest = name.substr(kPartialName - kTmp);
  return rest == kValidators || (rest.size() == kRestart.size() + kRestartSuffix && rest.starts_with(kRestart));
}

void CleanPartialLeftovers(const std::string& tempFolder, const std::unordered_set<std::string>& namedPartials) {
  namespace fs = std::filesystem;
  if (tempFolder.empty()) return;
  std::error_code ec;
  // The error_code overloads keep a failing folder or entry from throwing: a failed iterator
  // simply ends the loop.
  for (const auto& entry : fs::directory_iterator(tempFolder, ec)) {
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const std::string path = entry.path().string();
    const auto restart = path.rfind(kRestart);
    // Matched by suffix on the full path: "/t/0A1B2C3D.tmp.restart-abc123" gives the partial
    // "/t/0A1B2C3D.tmp". The file is removed only when no run holds that partial.
    if (restart != std::string::npos && path.size() == restart + kRestart.size() + kRestartSuffix) {
      const std::string partial = path.substr(0, restart + kTmp);
      if (!PartialFileInUse(partial)) fs::remove(entry.path(), ec);
    } else if (path.ends_with(kValidators)) {
      // "/t/0A1B2C3D.tmp.validators" loses 15 characters and gets 4 back, giving
      // "/t/0A1B2C3D.tmp".
      const std::string partial = path.substr(0, path.size() - kValidators.size() + kTmp);
      // symlink_status makes a dangling link count as existing, so its validators stay.
      if (!fs::exists(fs::symlink_status(partial, ec)) && !namedPartials.count(partial)) fs::remove(entry.path(), ec);
    }
  }
}

}  // namespace pelk
