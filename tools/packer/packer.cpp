// pelk-packer: makes the program's enciphered data files from plain ones, and
// opens them again for inspection.
//
//   pelk-packer [--key HEX] [--zlib] INPUT OUTPUT   pack INPUT into a container
//   pelk-packer --unpack [--key HEX] INPUT [OUTPUT] write the plain data (stdout
//                                                   when OUTPUT is left out)
//   pelk-packer --make-key PRIVATE                  write a new Ed25519 signing key
//                                                   (PEM, mode 0600) and print its
//                                                   public key in hexadecimal
// --zlib adds the outer zlib layer that "ReadEncryptedFile" also accepts.
// Without --key the program's default data key is used. --sign PRIVATE also
// writes OUTPUT.sig, the detached signature of OUTPUT that the definitions
// updater checks; the private key stays on the machine that signs.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/platform/file.h"
#include "services/signature.h"

namespace {

int Usage() {
  std::cerr << "usage: pelk-packer [--key HEX] [--zlib] [--sign PRIVATE] INPUT OUTPUT\n"
               "       pelk-packer --unpack [--key HEX] INPUT [OUTPUT]\n"
               "       pelk-packer --make-key PRIVATE\n";
  return 2;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::string bytes;
  pelk::TError error;
  if (!pelk::ReadDataFileBytes(path, bytes, error)) throw std::runtime_error(error.Message);
  return bytes;
}

// Written atomically, so a failed run never leaves half a data file where the
// build or the program looks for one.
void WriteAll(const std::filesystem::path& path, const std::string& data, unsigned mode = 0644) {
  pelk::TError error;
  if (!pelk::platform::WriteFileAtomic(path.string(), data, mode, &error)) throw std::runtime_error(error.Message);
}

}  // namespace

int main(int argc, char** argv) {
  bool unpack = false;
  bool outerZlib = false;
  std::string key;
  std::string signKey;
  std::string makeKey;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--unpack") {
      unpack = true;
    } else if (arg == "--zlib") {
      outerZlib = true;
    } else if (arg == "--key" && i + 1 < argc) {
      key = argv[++i];
    } else if (arg == "--sign" && i + 1 < argc) {
      signKey = argv[++i];
    } else if (arg == "--make-key" && i + 1 < argc) {
      makeKey = argv[++i];
    } else if (arg.starts_with("--")) {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (!makeKey.empty()) {
    if (!files.empty() || unpack) return Usage();
    std::string pem, publicHex;
    pelk::TError error;
    if (!pelk::GenerateSigningKey(pem, publicHex, error)) {
      std::cerr << "pelk-packer: " << error.Message << "\n";
      return 1;
    }
    try {
      WriteAll(makeKey, pem, 0600);
    } catch (const std::exception& e) {
      std::cerr << "pelk-packer: " << e.what() << "\n";
      return 1;
    }
    std::cout << publicHex << "\n";
    return 0;
  }
  if ((unpack && !signKey.empty()) || files.empty() || files.size() > 2 || (!unpack && files.size() != 2) ||
      (unpack && outerZlib))
    return Usage();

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
    const std::string packed = pelk::EncryptStream(data);
    std::string signature;
    if (!signKey.empty()) {
      pelk::TError error;
      if (!pelk::SignDetached(packed, ReadAll(signKey), signature, error)) throw std::runtime_error(error.Message);
    }
    WriteAll(files[1], packed);
    if (!signKey.empty()) WriteAll(files[1] + ".sig", signature);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pelk-packer: " << e.what() << "\n";
    return 1;
  }
}
