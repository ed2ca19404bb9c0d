// The child the runner tests start. Its arguments are steps, done in order:
//   out TEXT     writes TEXT to stdout        err TEXT   writes TEXT to stderr
//   bytes N      writes N bytes to stdout     sleep MS   sleeps
//   exit CODE    ends with CODE               ignore-term  ignores SIGTERM
//   stdin        exits 5 unless stdin is at its end at once
//   fds          exits 6 when any descriptor above 2 is open
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::exit(9);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool OnlyStandardDescriptorsOpen() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  const int own = ::dirfd(dir);
  bool only = true;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) only = false;
  }
  ::closedir(dir);
  return only;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : "";
    if (step == "out") {
      WriteAll(1, arg, std::strlen(arg));
      ++i;
    } else if (step == "err") {
      WriteAll(2, arg, std::strlen(arg));
      ++i;
    } else if (step == "bytes") {
      std::string block(4096, 'x');
      for (long left = std::atol(arg); left > 0; left -= 4096)
        WriteAll(1, block.data(), static_cast<std::size_t>(left < 4096 ? left : 4096));
      ++i;
    } else if (step == "sleep") {
      ::usleep(static_cast<useconds_t>(std::atol(arg)) * 1000);
      ++i;
    } else if (step == "exit") {
      return std::atoi(arg);
    } else if (step == "ignore-term") {
      std::signal(SIGTERM, SIG_IGN);
    } else if (step == "stdin") {
      char c;
      if (::read(0, &c, 1) != 0) return 5;
    } else if (step == "fds") {
      if (!OnlyStandardDescriptorsOpen()) return 6;
    } else {
      return 8;
    }
  }
  return 0;
}
