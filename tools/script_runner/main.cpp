// pelk-script FILE FUNCTION [ARG...]: runs one function of a definition script
// exactly as a definition's script call would, for authors debugging scripts.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "services/script/script.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: pelk-script FILE FUNCTION [ARG...]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();

  pelk::script::CompileError error;
  auto code = pelk::script::CompileScript(text.str(), &error);
  if (code == nullptr) {
    std::cerr << argv[1] << ": " << error.message << "\n";
    return 1;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  std::string result;
  pelk::TError failure;
  if (!pelk::script::RunScriptFunction(code, argv[2], args, result, {}, &failure)) {
    std::cerr << "Runtime error: " << failure.Message << "\n";
    return 1;
  }
  std::cout << result << "\n";
  return 0;
}
