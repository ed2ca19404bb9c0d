#pragma once
// The terminal's link of the credentials chain (services/credentials.h):
// pelk-cli asks the person at the terminal for a site's login, the password
// read without echo.
//
// Threads: Ask runs on a job's thread; one question at a time holds the
// terminal, the others wait their turn. While a question is open, Asking() is
// true, so a view that redraws progress bars can leave the terminal alone.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <ostream>

#include "services/credentials.h"

namespace pelk::cli {

class TTerminalLogin final : public TCredentialsProvider {
 public:
  // `in`: where the answers come from; `prompt`: where the questions go.
  // Either null, or `in` not a terminal: every question goes unanswered.
  TTerminalLogin(std::FILE* in, std::ostream* prompt) : in_(in), prompt_(prompt) {}

  bool Ask(const TCredentialsRequest& request, TCredentials& answer) override;

  // Any thread: a question is on the terminal right now.
  bool Asking() const { return asking_.load(); }
  // A question found no terminal to ask on.
  bool NoTerminal() const { return noTerminal_.load(); }

 private:
  std::FILE* in_;
  std::ostream* prompt_;
  std::mutex mutex_;
  std::atomic<bool> asking_{false};
  std::atomic<bool> noTerminal_{false};
};

}  // namespace pelk::cli
