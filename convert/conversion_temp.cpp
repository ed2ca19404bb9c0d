/*
 * Makes and recognises temporary names of the form "<stem>.part-<8 chars><ext>".
 * ReserveConversionTemp draws random suffixes until an exclusive create succeeds.
 * IsConversionTempName parses a bare file name back against the same constants.
 * CleanConversionLeftovers deletes matching regular files that PartialFileInUse reports as unheld.
 * Reserving and recognising only agree while both use kMark, kRandomChars and kAlphabet.
 */
#include "convert/conversion_temp.h"

#include <filesystem>
#include <random>
#include <system_error>

#include "core/platform/file.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMark = ".part-";
constexpr std::size_t kRandomChars = 8;
constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kMaxExtension = 16;

bool InAlphabet(char c) { return kAlphabet.find(c) != std::string_view::npos; }

bool IsExtension(std::string_view ext) {
  // A temporary name with no extension still matches, as in "Clip.part-k3x09a1z".
  if (ext.empty()) return true;
  // ".mp4" passes; "mp4", a lone "." or anything over 16 characters including the dot fails, as
  // does any character that is not a letter or digit, such as a second dot.
  if (ext.size() < 2 || ext.size() > kMaxExtension || ext.front() != '.') return false;
  for (char c : ext.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace

std::string ReserveConversionTemp(const std::string& finalStem, std::string_view extension, TError* error) {
  // Each thread gets its own generator, seeded once, so concurrent reservations never share its
  // state.
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  // 36^8 names: a clash is rare, a run of a hundred is a folder that refuses us.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = finalStem + std::string(kMark);
    for (std::size_t i = 0; i < kRandomChars; ++i) name += kAlphabet[pick(gen)];
    name += extension;
    // The exclusive create is what claims the name. Exists means another run or a leftover has it,
    // so another suffix is drawn; Failed returns at once with whatever error the platform call
    // set.
    switch (platform::CreateFileExclusive(name, error)) {
      case platform::TCreateResult::Created: return name;
      case platform::TCreateResult::Exists: continue;
      case platform::TCreateResult::Failed: return {};
    }
  }
  SetError(error, EEXIST, "no free temporary name beside " + finalStem);
  return {};
}

bool IsConversionTempName(std::string_view fileName) {
  const auto mark = fileName.rfind(kMark);
  // rfind takes the last mark, so a stem that itself contains ".part-" still parses; a mark at
  // position 0 means there is no stem.
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view rest = fileName.substr(mark + kMark.size());
  if (rest.size() < kRandomChars) return false;
  for (char c : rest.substr(0, kRandomChars))
    if (!InAlphabet(c)) return false;
  return IsExtension(rest.substr(kRandomChars));
}

void CleanConversionLeftovers(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // is_symlink looks at the entry itself, so a link is skipped even when it points at a regular
    // file; entries whose status cannot be read are skipped as well.
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    if (!IsConversionTempName(entry.path().filename().string())) continue;
    const std::string path = entry.path().string();
    // A held file belongs to a conversion that is still running.
    if (!PartialFileInUse(path)) fs::remove(entry.path(), ec);
  }
}

}  // namespace pelk
