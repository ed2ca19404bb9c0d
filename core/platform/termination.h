#pragma once
// Requests from outside to end the program (SIGTERM, SIGHUP and SIGINT here):
// a program with an event loop watches one descriptor that becomes readable
// when such a request arrives, so it ends through its own close order and
// saves, instead of being cut off mid-write.
//
// Threads: WatchTerminationRequests once, on the main thread, before other
// threads start (they inherit the signal dispositions).
namespace pelk::platform {

// The descriptor to watch for reading; -1 when it cannot be made (the
// requests then end the program as the system does by default).
int WatchTerminationRequests();

// Consumes what made the descriptor readable; returns the number of requests.
int TakeTerminationRequests(int fd);

}  // namespace pelk::platform
