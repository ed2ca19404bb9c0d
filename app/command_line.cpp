/*
 * Names the copy messages, refuses unfit commands from outside and turns the argument list into
 * flags and an ordered command list. A message number maps to its name by subtracting
 * kFirstCopyMessage. RefuseCommand checks the id first, then whether a text belongs to it, then
 * length, UTF-8, control characters and, for a batch file, the path on disk. ParseCommandLine
 * builds a TStartCommand for each recognised argument, in argument order.
 */
#include "app/command_line.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "core/ascii.h"
#include "core/codepage.h"

namespace pelk::app {
namespace {

// Indexed by id minus kFirstCopyMessage, so the order must follow the enum: index 0 is Activate
// (1), index 5 is Terminate (6).
constexpr std::array<std::string_view, 6> kNames = {
    "DW_REELCAST_ACTIVATE", "DW_REELCAST_ADD_LINK", "DW_REELCAST_START_DOWNLOAD",
    "DW_REELCAST_ADD_XML",  "DW_REELCAST_CLEAR",    "DW_REELCAST_TERMINATE",
};

// C0 and C1 controls and DEL: a link or a path never holds them, and a line
// break in one would forge a line in the debug log.
bool HasControlCharacter(std::string_view text) {
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    // DecodeUtf8 advances pos itself. A sequence it cannot decode counts as a control character,
    // so the text is refused.
    if (!DecodeUtf8(text, pos, cp)) return true;
    // Refuses 0x00–0x1F (tab and line breaks too), DEL 0x7F and the C1 range 0x80–0x9F.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
  }
  return false;
}

}  // namespace

std::string_view CopyMessageName(TCopyMessage id) {
  // Unsigned arithmetic: id 0 wraps to a huge index and falls through to "unknown" instead of
  // reading outside the array.
  const auto index = static_cast<std::uint32_t>(id) - kFirstCopyMessage;
  return index < kNames.size() ? kNames[index] : std::string_view("unknown");
}

bool CopyMessageHasText(TCopyMessage id) { return id == TCopyMessage::AddLink || id == TCopyMessage::AddXml; }

std::optional<TCopyMessage> CopyMessageFromNumber(std::uint32_t number) {
  if (number < kFirstCopyMessage || number > kLastCopyMessage) return std::nullopt;
  return static_cast<TCopyMessage>(number);
}

std::string RefuseCommand(const TStartCommand& command) {
  if (!CopyMessageFromNumber(static_cast<std::uint32_t>(command.Id))) return "unknown message id";
  // A command without a text is accepted only with an empty Text; an empty result means accepted.
  if (!CopyMessageHasText(command.Id)) return command.Text.empty() ? std::string() : "unexpected text";
  if (command.Text.empty()) return "empty text";
  // The byte length is checked before the UTF-8 and control-character scans, so an oversized text
  // is never walked.
  if (command.Text.size() > kMaxCommandText) return "text too long";
  if (!IsValidUtf8(command.Text)) return "text is not UTF-8";
  if (HasControlCharacter(command.Text)) return "text holds control characters";
  if (command.Id == TCopyMessage::AddXml) {
    const std::filesystem::path path(command.Text);
    if (!path.is_absolute()) return "batch path is not absolute";
    std::error_code ec;
    // The error_code overload does not throw. A missing file or an error reaching it yields false,
    // so the path is refused.
    if (!std::filesystem::is_regular_file(path, ec)) return "batch path is not a regular file";
  }
  return {};
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& workFolder) {
  TCommandLine line;
  // Starts at 1 to skip args[0], the program.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const auto text = [&] { return std::string(arg.substr(5)); };
    if (EqualsNoCase(arg, "-instance")) {
      line.Instance = true;
    } else if (EqualsNoCase(arg, "-debug")) {
      line.Debug = true;
    } else if (EqualsNoCase(arg, "-testing")) {
      line.Testing = true;
    } else if (StartsWithNoCase(arg, "-url:")) {
      line.Commands.push_back({TCopyMessage::AddLink, text()});
    } else if (StartsWithNoCase(arg, "-xml:")) {
      std::filesystem::path path(text());
      // With workFolder "/home/u", "-xml:../b.xml" becomes "/home/b.xml" after lexically_normal.
      // An empty workFolder leaves the path relative, which RefuseCommand later refuses.
      if (!path.empty() && path.is_relative() && !workFolder.empty()) path = std::filesystem::path(workFolder) / path;
      line.Commands.push_back({TCopyMessage::AddXml, path.lexically_normal().string()});
    } else if (EqualsNoCase(arg, "-activate")) {
      line.Commands.push_back({TCopyMessage::Activate, {}});
    } else if (EqualsNoCase(arg, "-start")) {
      line.Commands.push_back({TCopyMessage::StartDownload, {}});
    } else if (EqualsNoCase(arg, "-clear")) {
      line.Commands.push_back({TCopyMessage::Clear, {}});
    } else if (EqualsNoCase(arg, "-abort")) {
      line.Commands.push_back({TCopyMessage::Terminate, {}});
    } else if (StartsWithNoCase(arg, "http://") || StartsWithNoCase(arg, "https://") ||
               StartsWithNoCase(arg, "file://") || arg.starts_with('/')) {
      // A launcher entry's field code stands alone ("Pelk %U"): desktops
      // pass the link or file as an argument of its own.
      line.Commands.push_back({TCopyMessage::AddLink, std::string(arg)});
    }
  }
  return line;
}

}  // namespace pelk::app
