// Runs one text operation on a file, so the benchmark scripts can time it
// beside a command-line reference on the same input:
//   bench_text_tool parse PATTERN FILE       value of a "%PARAM%" pattern in the whole text
//   bench_text_tool parselines PATTERN FILE  the same over the text's lines
//   bench_text_tool regex PATTERN FILE       every match, one per line
//   bench_text_tool bytetext FILE            bytes -> byte-text -> bytes, written to stdout
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/regex.h"
#include "core/text_utils.h"

namespace {

bool ReadFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  out.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(out.size())));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

int Usage() {
  std::cerr << "usage: bench_text_tool parse|parselines|regex PATTERN FILE | bytetext FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  std::string text;
  if (mode == "bytetext") {
    if (!ReadFile(argv[2], text)) return 1;
    // Each stage frees the one before, as the engine does with page text.
    std::string byteText = pelk::ByteStreamToByteText(text);
    std::string().swap(text);
    std::string decoded = pelk::SpecialCharactersReplace(byteText);
    std::string().swap(byteText);
    const std::string bytes = pelk::Utf8ToCp1252(decoded);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
  }
  if (argc < 4 || !ReadFile(argv[3], text)) return Usage();
  const std::string pattern = argv[2];
  std::string value;
  if (mode == "parse") {
    if (!pelk::ParseFromString(pattern, text, value)) return 1;
    std::cout << value << '\n';
  } else if (mode == "parselines") {
    if (!pelk::ParseFromStrings(pattern, Lines(text), value)) return 1;
    std::cout << value << '\n';
  } else if (mode == "regex") {
    const auto result = pelk::RegexMatches(text, pattern);
    if (!result.Ok) {
      std::cerr << result.Error << '\n';
      return 1;
    }
    std::string out;
    for (const auto& m : result.Matches) (out += m.Value()) += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else {
    return Usage();
  }
  return 0;
}
