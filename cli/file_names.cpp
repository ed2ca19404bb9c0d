#include "cli/file_names.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace pelk::cli {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxAttempts = 1000;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Length of the valid UTF-8 sequence at s[i], 0 when invalid.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n;
  char32_t min;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) { n = 2; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  char32_t cp = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Splits "name.ext" into "name" and ".ext"; a leading dot is not an extension.
std::pair<std::string, std::string> SplitExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

bool CreateExclusive(const std::filesystem::path& p) {
  // "x" creates exclusively (C11): an existing file or symbolic link fails.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(p.c_str(), "wbx"), &std::fclose);
  return f != nullptr;
}

}  // namespace

std::string FileNameFromURL(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto pathStart = url.find_first_of("/?#");  // the host ends here
    url = pathStart == std::string_view::npos || url[pathStart] != '/' ? std::string_view() : url.substr(pathStart);
  }
  url = url.substr(0, url.find_first_of("?#"));
  // Decoded after splitting, so an encoded slash stays inside the segment.
  const auto slash = url.rfind('/');
  const std::string decoded = PercentDecode(slash == std::string_view::npos ? url : url.substr(slash + 1));

  std::string name;
  for (std::size_t i = 0; i < decoded.size();) {
    const std::size_t n = Utf8SequenceLength(decoded, i);
    if (n == 0) {  // a broken byte sequence would make an unprintable name
      name += '_';
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(decoded[i]);
    constexpr std::string_view kForbidden = "/\\:*?\"<>|";
    const bool forbidden = n == 1 && (c < 0x20 || c == 0x7F || kForbidden.find(decoded[i]) != std::string_view::npos);
    name += forbidden ? std::string("_") : decoded.substr(i, n);
    i += n;
  }
  const auto first = name.find_first_not_of(". ");
  if (first == std::string::npos) return "download";
  name = name.substr(first, name.find_last_not_of(". ") - first + 1);

  if (name.size() > kMaxNameBytes) {
    auto [stem, ext] = SplitExtension(name);
    if (ext.size() > 16) ext.clear();
    std::size_t keep = 0;
    for (std::size_t i = 0; i < stem.size();) {
      const std::size_t n = Utf8SequenceLength(stem, i);
      if (keep + n + ext.size() > kMaxNameBytes) break;
      keep += n;
      i += n;
    }
    name = stem.substr(0, keep) + ext;
  }
  return name;
}

std::optional<std::filesystem::path> ReservePartialFile(const std::filesystem::path& folder, std::string_view name) {
  for (int i = 0; i < kMaxAttempts; ++i) {
    const auto p = folder / (i == 0 ? fmt::format("{}.part", name) : fmt::format("{}.{}.part", name, i));
    if (CreateExclusive(p)) return p;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return std::nullopt;  // not a name clash
  }
  return std::nullopt;
}

bool IsUsablePartialFile(const std::filesystem::path& partial, const std::filesystem::path& folder) {
  std::error_code ec;
  if (partial.extension() != ".part") return false;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(partial, ec))) return false;
  const auto parent = std::filesystem::canonical(partial.parent_path(), ec);
  if (ec) return false;
  const auto home = std::filesystem::canonical(folder, ec);
  return !ec && parent == home;
}

std::optional<std::filesystem::path> MoveIntoPlace(const std::filesystem::path& partial,
                                                   const std::filesystem::path& folder, std::string_view name,
                                                   std::string& error) {
  const auto [stem, ext] = SplitExtension(std::string(name));
  for (int i = 0; i < kMaxAttempts; ++i) {
    const auto target = folder / (i == 0 ? std::string(name) : fmt::format("{} ({}){}", stem, i, ext));
    std::error_code ec;
    // A hard link is created only where no file is, so a user's file is never
    // replaced, not even by a race with another program.
    std::filesystem::create_hard_link(partial, target, ec);
    if (!ec) {
      std::filesystem::remove(partial, ec);
      return target;
    }
    if (ec == std::errc::file_exists) continue;
    // File systems without hard links: a rename after a check, which can only
    // lose to a file created in between.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
    std::filesystem::rename(partial, target, ec);
    if (!ec) return target;
    error = fmt::format("cannot move {} to {}: {}", partial.string(), target.string(), ec.message());
    return std::nullopt;
  }
  error = fmt::format("no free name for {} in {}", name, folder.string());
  return std::nullopt;
}

}  // namespace pelk::cli
