// pelk-packer: makes the program's enciphered data files from plain ones, and
// opens them again for inspection.
//
//   pelk-packer [--key HEX] [--zlib] INPUT OUTPUT   pack INPUT into a container
//   pelk-packer --unpack [--key HEX] INPUT [OUTPUT] write the plain data (stdout
//                                                   when OUTPUT is left out)
// --zlib adds the outer zlib layer that "ReadEncryptedFile" also accepts.
// Without --key the program's default data key is used.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/platform/file.h"

namespace {

int Usage() {
  std::cerr << "usage: pelk-packer [--key HEX] [--zlib] INPUT OUTPUT\n"
               "       pelk-packer --unpack [--key HEX] INPUT [OUTPUT]\n";
  return 2;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::string bytes;
  std::string error;
  if (!pelk::ReadDataFileBytes(path, bytes, error)) throw std::runtime_error(error);
  return bytes;
}

// Written atomically, so a failed run never leaves half a data file where the
// build or the program looks for one.
void WriteAll(const std::filesystem::path& path, const std::string& data) {
  std::string error;
  if (!pelk::platform::WriteFileAtomic(path.string(), data, 0644, &error)) throw std::runtime_error(error);
}

}  // namespace

int main(int argc, char** argv) {
  bool unpack = false;
  bool outerZlib = false;
  std::string key;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--unpack") {
      unpack = true;
    } else if (arg == "--zlib") {
      outerZlib = true;
    } else if (arg == "--key" && i + 1 < argc) {
      key = argv[++i];
    } else if (arg.starts_with("--")) {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || files.size() > 2 || (!unpack && files.size() != 2) || (unpack && outerZlib)) return Usage();

  try {
    if (!key.empty()) pelk::SetDataKey(key);
    if (unpack) {
      const std::string data = pelk::ReadEncryptedFile(files[0], true);
      if (files.size() == 2) {
        WriteAll(files[1], data);
      } else {
        std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
      }
      return 0;
    }
    std::string data = ReadAll(files[0]);
    if (outerZlib) data = pelk::DeflateStream(data);
    WriteAll(files[1], pelk::EncryptStream(data));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pelk-packer: " << e.what() << "\n";
    return 1;
  }
}
