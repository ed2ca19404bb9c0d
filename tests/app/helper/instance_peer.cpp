// A peer of the running copy's socket, for the hand-over tests: sends the
// frames named on its command line and prints one word per answer.
//
//   pelk_instance_peer SOCKET FRAME...
//   FRAME: ID:TEXT           a frame with that id and text
//          oversize          a header announcing a text over the cap
//
// Prints "ack", "refused" or "closed" per frame, one a line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/instance_channel.h"
#include "core/platform/local_socket.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 2) return 2;
  pelk::platform::TLocalStream stream;
  if (stream.Connect(argv[1]) != pelk::platform::TLocalStream::TConnect::Connected) {
    std::puts("noconnect");
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string frame = argv[i];
    std::string bytes;
    if (frame == "oversize") {
      bytes = pelk::app::EncodeFrame(2, std::string(pelk::app::kMaxCommandText + 1, 'a')).substr(0, 8);
    } else {
      const auto colon = frame.find(':');
      bytes = pelk::app::EncodeFrame(static_cast<std::uint32_t>(std::strtoul(frame.c_str(), nullptr, 10)),
                                     colon == std::string::npos ? std::string() : frame.substr(colon + 1));
    }
    if (!stream.WriteAll(bytes, 5s)) {
      std::puts("closed");
      return 0;
    }
    const auto answer = stream.ReadExact(1, 5s);
    if (!answer) {
      std::puts("closed");
      return 0;
    }
    std::puts((*answer)[0] == pelk::app::kAckHandled ? "ack" : "refused");
    std::fflush(stdout);
  }
  return 0;
}
