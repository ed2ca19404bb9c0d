#pragma once
// The one place start commands are executed, whichever road they came by (own
// command line, a second copy). Until the first-idle sequence has loaded the
// definitions the queue only keeps them; SetReady replays them in arrival
// order, so a job never starts with no definitions and "-url:A -start" still
// adds before it starts.
//
// Threads: main thread only. The target outlives the queue.
#include <deque>
#include <string>

#include "app/start_commands.h"

namespace pelk::app {

class TStartCommandQueue {
 public:
  explicit TStartCommandQueue(TStartCommandTarget& target) : target_(target) {}

  // Executes at once when ready and no other command is executing, else
  // keeps the command for its turn. A refused command (RefuseCommand) is
  // dropped with a debug line and reported false.
  // `sender` names the origin for the debug log ("PID: 1234", "own command line").
  bool Submit(const TStartCommand& command, const std::string& sender);
  // Replays what was kept, in order, then executes every later command at once.
  void SetReady();
  bool Ready() const { return ready_; }
  std::size_t Pending() const { return pending_.size(); }

 private:
  void Drain();
  void Execute(const TStartCommand& command);

  TStartCommandTarget& target_;
  bool ready_ = false;
  bool busy_ = false;  // a command is executing (maybe inside its own event loop)
  std::deque<TStartCommand> pending_;
};

}  // namespace pelk::app
