// A second program on a job store, for the two-process tests:
//   job_store_peer FOLDER MODE LINK... 
// MODE "claim": opens the store shared, claims the links, records each one
// as "Downloading", prints "refused N" and "ready", then waits until the file
// FOLDER/peer.release appears (releases and exits 0) or 30 s pass (exits 1
// without releasing). The tests kill it to leave what a killed run leaves.
// MODE "exclusive": opens the store exclusively, then the same.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

#include "jobs/job_store.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  pelk::TJobStoreOptions options;
  options.Folder = argv[1];
  const std::string mode = argv[2];
  options.Exclusive = mode == "exclusive";
  pelk::TError error;
  auto store = pelk::TJobStore::Open(options, error);
  if (!store) {
    std::cout << "error " << error.Message << std::endl;
    return 3;
  }
  std::vector<std::string> links(argv + 3, argv + argc);
  const auto refused = store->Claim(links);
  for (const auto& link : links) {
    pelk::TJobFields row;
    row.Link = link;
    row.Status = pelk::TJobStatus::Downloading;
    row.Name = "peer";
    store->Stage(row);
  }
  store->Commit();
  std::cout << "refused " << refused.size() << "\nready" << std::endl;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(options.Folder / "peer.release")) {
      store->Release();
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::_Exit(1);
}
