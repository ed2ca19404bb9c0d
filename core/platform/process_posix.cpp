#include "core/platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char** environ;

namespace pelk::platform {
namespace {

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends close-on-exec; the spawn's dup2 gives the child its own copy
// without the flag. Our end does not block, so draining after the exit
// never hangs on a pipe a grandchild still holds.
bool MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return true;
}

// Reads what the pipe holds now. False at the end of the pipe.
bool Drain(int& fd, TChildProcess::Channel channel, const TChildProcess::TOutputSink& sink) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (sink) sink(channel, std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    CloseFd(fd);
    return false;
  }
}

// Closes every descriptor from `from` up, except `keep`, in a child between
// fork and exec: nothing here may allocate or take a lock.
void CloseDescriptorsFrom(int from, int keep) {
#ifdef SYS_close_range
  const auto upTo = [](int first, unsigned last) {
    return ::syscall(SYS_close_range, static_cast<unsigned>(first), last, 0u) == 0;
  };
  if (keep < from ? upTo(from, ~0u) : (keep == from || upTo(from, static_cast<unsigned>(keep - 1))) && upTo(keep + 1, ~0u))
    return;
#endif
  rlimit limit{};
  const long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                       : 65536;
  for (long fd = from; fd < top; ++fd)
    if (fd != keep) ::close(static_cast<int>(fd));
}

// Hands errno to the parent through the report pipe and ends the child.
[[noreturn]] void ReportAndExit(int report) {
  const int number = errno;
  while (::write(report, &number, sizeof number) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child's side of a start that posix_spawn cannot express: the death
// signal must be asked for by the child itself. Between fork and exec only
// async-signal-safe calls: another thread may have held malloc's lock at the
// fork. Never returns.
[[noreturn]] void RunChild(const char* path, char* const* argv, const TSpawnOptions& options, int outPipe[2],
                           int errPipe[2], int report, pid_t parent) {
  auto fail = [report] { ReportAndExit(report); };
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.OwnProcessGroup && ::setpgid(0, 0) != 0) fail();
#ifdef __linux__
  if (options.DieWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    // The parent may have died before the request took effect; then no
    // signal would ever come.
    if (::getppid() != parent) ::_exit(127);
  }
#else
  (void)parent;
#endif
  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, 0) < 0) fail();
  switch (options.OutputMode) {
    case TSpawnOptions::Output::Discard:
    case TSpawnOptions::Output::File: {
      const int out = options.OutputMode == TSpawnOptions::Output::File
                          ? ::open(options.OutputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)
                          : ::open("/dev/null", O_WRONLY);
      if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) fail();
      break;
    }
    case TSpawnOptions::Output::Pipes:
      if (::dup2(outPipe[1], 1) < 0 || ::dup2(options.MergeStdErr ? outPipe[1] : errPipe[1], 2) < 0) fail();
      break;
  }
  if (!options.WorkDir.empty() && ::chdir(options.WorkDir.c_str()) != 0) fail();
  // The report pipe is close-on-exec: a successful exec closes it.
  CloseDescriptorsFrom(3, report);
  ::execve(path, argv, environ);
  ReportAndExit(report);
}

// Starts the child by fork and exec; 0 or the system's error number.
int ForkExec(const std::vector<char*>& args, const TSpawnOptions& options, int outPipe[2], int errPipe[2],
             pid_t& pid) {
  // Resolved before the fork: the search allocates.
  const std::string path = ResolveProgram(options.Argv[0]);
  if (path.empty()) return ENOENT;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (pid == 0) RunChild(path.c_str(), args.data(), options, outPipe, errPipe, report[1], parent);
  ::close(report[1]);
  // Also from this side, so a signal to the group right after the start
  // cannot miss it.
  if (options.OwnProcessGroup) ::setpgid(pid, pid);
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof childErrno)) return 0;  // the exec closed the pipe: it runs
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return childErrno != 0 ? childErrno : ECHILD;
}

}  // namespace

TChildProcess::~TChildProcess() {
  if (Running()) {
    Kill();
    Wait();
  }
  std::lock_guard lock(mutex_);
  CloseAll();
}

bool TChildProcess::Start(const TSpawnOptions& options, TError* error) {
  auto fail = [&](int number, const std::string& what) {
    SetError(error, number, what + ": " + std::strerror(number));
    return false;
  };
  if (options.Argv.empty() || options.Argv[0].empty()) return fail(ENOENT, "no program given");
  if (Running()) return fail(EBUSY, "a child is already running");
  {
    std::lock_guard lock(mutex_);
    CloseAll();
    exitCode_.reset();
  }

  std::vector<char*> args;
  args.reserve(options.Argv.size() + 1);
  for (const auto& a : options.Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  const bool pipes = options.OutputMode == TSpawnOptions::Output::Pipes;
  if (pipes && (!MakePipe(outPipe) || (!options.MergeStdErr && !MakePipe(errPipe)))) {
    const int e = errno;
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
    return fail(e, "cannot create a pipe");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  switch (options.OutputMode) {
    case TSpawnOptions::Output::Discard:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      break;
    case TSpawnOptions::Output::File:
      posix_spawn_file_actions_addopen(&actions, 1, options.OutputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      break;
    case TSpawnOptions::Output::Pipes:
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
      posix_spawn_file_actions_adddup2(&actions, options.MergeStdErr ? outPipe[1] : errPipe[1], 2);
      break;
  }
  if (!options.WorkDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.WorkDir.c_str());
  // Descriptors opened by libraries without O_CLOEXEC (a curl socket, say)
  // must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  int rc = 0;
  if (options.DieWithParent) {
    rc = ForkExec(args, options, outPipe, errPipe, pid);
  } else {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.OwnProcessGroup) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_destroy(&actions);
  CloseFd(outPipe[1]);
  CloseFd(errPipe[1]);
  if (rc != 0) {
    CloseFd(outPipe[0]);
    CloseFd(errPipe[0]);
    return fail(rc, "cannot start " + options.Argv[0]);
  }

  std::lock_guard lock(mutex_);
  pid_ = pid;
  pidfd_ = PidfdOpen(pid);
  // pidfds have been there since Linux 5.3; without one the child is reaped
  // by polling, and signals go to a pid that cannot be recycled before that.
  if (pidfd_ >= 0) ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
  out_ = outPipe[0];
  err_ = errPipe[0];
  group_ = options.OwnProcessGroup;
  return true;
}

bool TChildProcess::Running() const {
  std::lock_guard lock(mutex_);
  return pid_ > 0;
}

std::int64_t TChildProcess::ProcessId() const {
  std::lock_guard lock(mutex_);
  return pid_ > 0 ? pid_ : 0;
}

std::optional<int> TChildProcess::ExitCode() const {
  std::lock_guard lock(mutex_);
  return exitCode_;
}

bool TChildProcess::ReadOutput(const TOutputSink& sink, std::chrono::milliseconds timeout) {
  int out, err, pidfd;
  pid_t pid;
  {
    std::lock_guard lock(mutex_);
    out = out_;
    err = err_;
    pidfd = pidfd_;
    pid = static_cast<pid_t>(pid_);
  }
  if (pid <= 0 && out < 0 && err < 0) return false;

  pollfd fds[3];
  nfds_t count = 0;
  int outIndex = -1, errIndex = -1;
  if (out >= 0) {
    outIndex = static_cast<int>(count);
    fds[count++] = {out, POLLIN, 0};
  }
  if (err >= 0) {
    errIndex = static_cast<int>(count);
    fds[count++] = {err, POLLIN, 0};
  }
  const bool watchExit = pid > 0 && pidfd >= 0;
  if (watchExit) fds[count++] = {pidfd, POLLIN, 0};
  // Without a pidfd the exit is checked between short polls.
  const auto wait = watchExit || pid <= 0 ? timeout.count() : std::min<long long>(timeout.count(), 50);
  int rc;
  do {
    rc = ::poll(fds, count, static_cast<int>(wait));
  } while (rc < 0 && errno == EINTR);

  // Only this thread closes the pipe ends, so the copies stay valid here, and
  // the sink runs without the lock (it may well call Kill).
  constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
  if (outIndex >= 0 && (fds[outIndex].revents & kReadable) && !Drain(out, Channel::StdOut, sink)) {
    std::lock_guard lock(mutex_);
    out_ = -1;
  }
  if (errIndex >= 0 && (fds[errIndex].revents & kReadable) && !Drain(err, Channel::StdErr, sink)) {
    std::lock_guard lock(mutex_);
    err_ = -1;
  }

  if (pid > 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return true;
    Reap(status);
    // The child is gone: what its pipes hold now is all there is.
    if (out >= 0) Drain(out, Channel::StdOut, sink);
    if (err >= 0) Drain(err, Channel::StdErr, sink);
    std::lock_guard lock(mutex_);
    CloseFd(out_);
    CloseFd(err_);
    return false;
  }
  std::lock_guard lock(mutex_);
  return out_ >= 0 || err_ >= 0;
}

int TChildProcess::Wait() {
  while (ReadOutput(nullptr, std::chrono::milliseconds(1000))) {
  }
  std::lock_guard lock(mutex_);
  return exitCode_.value_or(-1);
}

std::optional<int> TChildProcess::TryWait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!ReadOutput(nullptr, std::max(left, std::chrono::milliseconds(0)))) break;
    if (left.count() <= 0) return std::nullopt;
  }
  return ExitCode();
}

void TChildProcess::Reap(int status) {
  std::lock_guard lock(mutex_);
  exitCode_ = DecodeStatus(status);
  pid_ = -1;
  CloseFd(pidfd_);
}

void TChildProcess::CloseAll() {
  CloseFd(pidfd_);
  CloseFd(out_);
  CloseFd(err_);
}

bool TChildProcess::SendSignal(int signal) {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) return false;
  // Not reaped yet (we hold the lock that reaping takes): the id, and the
  // group named after it, are still ours.
  if (group_) ::kill(-static_cast<pid_t>(pid_), signal);
  if (pidfd_ >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) == 0;
  return ::kill(static_cast<pid_t>(pid_), signal) == 0;
}

bool TChildProcess::Kill() { return SendSignal(SIGKILL); }
bool TChildProcess::Terminate() { return SendSignal(SIGTERM); }
bool TChildProcess::Stop() { return SendSignal(SIGSTOP); }
bool TChildProcess::Continue() { return SendSignal(SIGCONT); }

bool TChildProcess::SetNice(int niceValue) {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) return false;
  const auto who = static_cast<id_t>(pid_);
  if (::setpriority(PRIO_PROCESS, who, niceValue) == 0) return true;
  return ::setpriority(PRIO_PROCESS, who, 0) == 0;
}

void TChildProcess::Detach() {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) return;
  const auto pid = static_cast<pid_t>(pid_);
  // Only the exit status is left to collect, and nobody needs it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  pid_ = -1;
  CloseAll();
}

bool SpawnDetached(const std::vector<std::string>& argv, TError* error) {
  TChildProcess child;
  TSpawnOptions options;
  options.Argv = argv;
  if (!child.Start(options, error)) return false;
  // The opener may run as long as the application it starts.
  child.Detach();
  return true;
}

int RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, TError* error) {
  TChildProcess child;
  TSpawnOptions options;
  options.Argv = argv;
  if (!child.Start(options, error)) return -1;
  if (const auto code = child.TryWait(timeout)) return *code;
  child.Kill();
  child.Wait();
  SetError(error, ETIMEDOUT, argv[0] + " did not finish in time");
  return -1;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool ProcessExists(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // EPERM: it exists, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

bool IsProgramOnPath(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && !ResolveProgram(name).empty();
}

}  // namespace pelk::platform
