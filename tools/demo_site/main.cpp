// pelk-demo-site: serves the local demo website on 127.0.0.1 until SIGTERM or
// SIGINT arrives, or its standard input closes (so a script that dies without
// cleaning up takes the site with it when it feeds the site's stdin).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "tools/demo_site/demo_site.h"

namespace {

volatile std::sig_atomic_t gSignalled = 0;

extern "C" void OnSignal(int) { gSignalled = 1; }

}  // namespace

int main(int argc, char** argv) {
  pelk::demo::TDemoSiteOptions options;
  bool ignoreStdin = false;
  CLI::App app{"Serves the local demo website on 127.0.0.1."};
  app.add_option("--root", options.Root, "folder tree to serve (pages, media, reelcast/)");
  app.add_option("--port", options.Port, "port to listen on; 0 picks a free one")->check(CLI::Range(0, 65535));
  app.add_option("--tls-cert", options.TLSCertFile, "PEM certificate: serve HTTPS")->check(CLI::ExistingFile);
  app.add_option("--tls-key", options.TLSKeyFile, "PEM private key of the certificate")->check(CLI::ExistingFile);
  app.add_option("--throttle", options.ThrottleBytesPerSecond, "cap every file at this many bytes per second")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--ignore-stdin", ignoreStdin, "keep serving when standard input closes");
  CLI11_PARSE(app, argc, argv);

  pelk::demo::TDemoSite site(options);
  pelk::TError error;
  if (!site.Start(&error)) {
    std::cerr << "pelk-demo-site: " << error.Message << "\n";
    return 1;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::cout << "listening on " << site.BaseURL() << std::endl;

  static std::atomic<bool> stdinClosed{false};
  if (!ignoreStdin) {
    // Blocks in a read the main thread cannot interrupt, so it is left behind
    // at exit rather than joined.
    std::thread([] {
      char buf[256];
      while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
      }
      stdinClosed = true;
    }).detach();
  }
  while (!gSignalled && !stdinClosed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  site.Stop();
  return 0;
}
