#pragma once
// Child processes, started from an argument vector. Never a shell string:
// every outside value is one argument. The child's stdin is /dev/null and no
// descriptor of ours leaks into it (everything is close-on-exec, and the spawn
// closes whatever a library opened without that flag).
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelk::platform {

struct TSpawnOptions {
  // argv[0] is the program: a path, or a bare name looked up on PATH.
  std::vector<std::string> Argv;
  // Working folder of the child; empty keeps ours.
  std::string WorkDir;
  enum class Output {
    Discard,  // stdout and stderr go to /dev/null
    Pipes,    // read with ReadOutput
    File,     // both appended to OutputFile (created when missing)
  };
  Output OutputMode = Output::Discard;
  std::string OutputFile;
  // Pipes only: stderr goes into the stdout pipe.
  bool MergeStdErr = false;
  // The child is killed when the thread that started it ends (and so when the
  // process dies, even by SIGKILL), where the system offers that (Linux). The
  // starting thread must outlive the child it means to keep.
  bool DieWithParent = false;
  // The child leads a process group of its own: Kill, Stop and Continue then
  // reach whatever it started too, and a terminal's Ctrl-C reaches only us.
  bool OwnProcessGroup = false;
};

// The one owner of a child process: it starts the child, reads its output,
// signals it through a pidfd (so a recycled process id is never hit) and reaps
// it. Destroying an owner whose child still runs kills and reaps the child.
//
// Threads: one thread drives ReadOutput/Wait/TryWait; Stop, Continue, Kill and
// SetNice may come from any other thread while it does.
class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // False when it could not be started; `error` gets the system's error number
  // (2 for a program that does not exist) and a message.
  bool Start(const TSpawnOptions& options, TError* error = nullptr);

  // Started and not yet reaped.
  bool Running() const;
  // The running child's id, 0 when none.
  std::int64_t ProcessId() const;

  enum class Channel { StdOut, StdErr };
  using TOutputSink = std::function<void(Channel channel, std::string_view bytes)>;
  // Waits up to `timeout` for output or the child's end and hands what arrived
  // to `sink`, in blocks as the pipes deliver them. Returns true while more may
  // come; false once the child has ended and its pipes are drained (output
  // written by a grandchild that keeps a pipe open afterwards is not waited
  // for). Without pipes it only waits for the end.
  bool ReadOutput(const TOutputSink& sink, std::chrono::milliseconds timeout);

  // The exit code, or 128 + signal when a signal ended it. Reaps the child.
  int Wait();
  // As Wait, giving up after `timeout`.
  std::optional<int> TryWait(std::chrono::milliseconds timeout);
  // The code once reaped.
  std::optional<int> ExitCode() const;

  // To the child, and to its whole group when it leads one of its own.
  bool Kill();       // SIGKILL
  bool Terminate();  // SIGTERM: asks the child to end in its own order
  bool Stop();      // SIGSTOP: the whole process holds
  bool Continue();  // SIGCONT
  // Nice value of the running child. A raise (negative value) that the system
  // refuses falls back to 0.
  bool SetNice(int niceValue);

  // Forgets the child; a background thread reaps it when it ends.
  void Detach();

 private:
  bool SendSignal(int signal);
  void Reap(int status);
  void CloseAll();

  // Guards the pidfd against a signal racing its close (the number could be
  // reused by another descriptor) and the pid against reaping.
  mutable std::mutex mutex_;
  std::int64_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool group_ = false;  // the child leads its own process group
  std::optional<int> exitCode_;
};

// Starts argv[0] (looked up on PATH) and returns at once; the child is reaped
// in the background so it never lingers as a zombie. False when it could not
// be started.
bool SpawnDetached(const std::vector<std::string>& argv, TError* error = nullptr);

// Starts argv[0] and waits up to `timeout` for it. Returns its exit code,
// 128 + signal when a signal ended it, or -1 when it could not be started or
// had to be killed at the deadline.
int RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, TError* error = nullptr);

// True when `name` is an executable file in one of the PATH folders.
bool IsProgramOnPath(const std::string& name);
// The executable file a program name stands for: a name with a slash as it
// is, a bare name searched on PATH. Empty when there is no such file.
std::string ResolveProgram(const std::string& name);

// Whether a process with this id exists now (of any user). A record that names
// the process holding something uses it to tell a live holder from a killed one.
bool ProcessExists(std::int64_t pid);
// True when `path` is an executable regular file.
bool IsExecutableFile(const std::string& path);

}  // namespace pelk::platform
