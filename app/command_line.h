#pragma once
// The commands a start of the program carries: its own command line and the
// messages a second copy hands over, with the same ids on both roads. Free of
// Qt, so the small launcher that hands a second start over can use it.
//
// Threads: stateless, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::app {

// The message ids between copies; the numbers are the wire format.
enum class TCopyMessage : std::uint32_t {
  Activate = 1,       // "DW_REELCAST_ACTIVATE"
  AddLink = 2,        // "DW_REELCAST_ADD_LINK", text: the link
  StartDownload = 3,  // "DW_REELCAST_START_DOWNLOAD"
  AddXml = 4,         // "DW_REELCAST_ADD_XML", text: an absolute batch-file path
  Clear = 5,          // "DW_REELCAST_CLEAR"
  Terminate = 6,      // "DW_REELCAST_TERMINATE"
};
inline constexpr std::uint32_t kFirstCopyMessage = 1;
inline constexpr std::uint32_t kLastCopyMessage = 6;
// A text payload never needs more; a longer frame is refused unread.
inline constexpr std::size_t kMaxCommandText = 64 * 1024;

struct TStartCommand {
  TCopyMessage Id = TCopyMessage::Activate;
  std::string Text;  // UTF-8; empty for the commands without a text
  bool operator==(const TStartCommand&) const = default;
};

// The debug-line name of a message ("DW_REELCAST_ADD_LINK").
std::string_view CopyMessageName(TCopyMessage id);
bool CopyMessageHasText(TCopyMessage id);
// The id for a number from the wire; nullopt outside 1..6.
std::optional<TCopyMessage> CopyMessageFromNumber(std::uint32_t number);

// Why a command from outside is refused; empty when it may be executed. A text
// must be valid UTF-8 of at most kMaxCommandText bytes with no control
// characters; a link must not be empty; a batch path must be absolute and name
// an existing regular file; the commands without a text carry none.
std::string RefuseCommand(const TStartCommand& command);

struct TCommandLine {
  bool Instance = false;  // "-instance": open a window even when a copy runs
  bool Debug = false;
  bool Testing = false;
  std::vector<TStartCommand> Commands;  // in the order of the arguments
};

// The grammar: each argument is compared after lowering its ASCII letters;
// "-instance", "-debug", "-testing", "-activate", "-start", "-clear" and
// "-abort" must be equal, "-url:" and "-xml:" must begin it and the rest of the
// argument, with its letter case kept, is the link or the path. A relative
// "-xml:" path is made absolute against `workFolder`, since the copy that
// reads it may stand in another folder. An argument that is itself an http,
// https or file address or an absolute path is a link too, as a desktop's
// launcher entry passes it. Anything else is ignored. args[0] is the program
// and never matches.
TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& workFolder);

}  // namespace pelk::app
