/*
 * Answers login requests by asking at the terminal for a user name and then a password read
 * without echo. It declines, and remembers that it did, when there is no prompt stream or the
 * input is not a terminal. A mutex lets one question at a time use the terminal, and an atomic
 * flag tells other threads that a question is open.
 */
#include "cli/terminal_login.h"

#include <string>
#include <string_view>
#include <utility>

#include "cli/terminal_text.h"
#include "core/ascii.h"
#include "core/language.h"
#include "core/platform/terminal.h"

namespace pelk::cli {
namespace {

// The translated text for `key`, or the English text when the translation is empty.
std::string Lang(std::string_view key, std::string_view english) {
  std::string s = GetLangString(key);
  return s.empty() ? std::string(english) : s;
}

}  // namespace

bool TTerminalLogin::Ask(const TCredentialsRequest& request, TCredentials& answer) {
  // Without a terminal, nothing is printed and no lock is taken; NoTerminal later lets the caller
  // report the login text.
  if (!in_ || !prompt_ || !platform::IsTerminal(in_)) {
    noTerminal_ = true;
    return false;
  }
  std::lock_guard lock(mutex_);
  asking_ = true;
  // Clears the asking flag on every return, the early ones included.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{asking_};
  std::ostream& p = *prompt_;
  if (request.Retry) p << Lang("cSInvalidPassword", "Invalid username or password") << '\n';
  p << Lang("cSAutorizeLabel", "To download this video need to autorize.") << '\n'
    // The service's name comes from the definitions, the host from the link.
    << TerminalText(request.ServiceName + " (" + request.Host + ")") << '\n'
    << "User name: " << std::flush;
  std::string user;
  int c;
  while ((c = std::fgetc(in_)) != EOF && c != '\n') user.push_back(static_cast<char>(c));
  // End of input with nothing typed leaves the question unanswered; a name followed by end of
  // input still goes on to the password.
  if (c == EOF && user.empty()) return false;
  p << "Password: " << std::flush;
  std::string password;
  if (!platform::ReadLineNoEcho(in_, password)) return false;
  // Spaces are trimmed from the user name only; the password is kept exactly as typed.
  answer.UserName = Trim(user);
  answer.Password = std::move(password);
  return true;
}

}  // namespace pelk::cli
