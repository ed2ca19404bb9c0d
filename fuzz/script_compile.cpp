// libFuzzer: any bytes as script source. Compiling must end in a script or a
// compile error, never a crash or a hang; a script that compiles has each of its
// functions run once under tight limits, with arguments of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  auto code = pelk::script::CompileScript(source);
  if (code == nullptr) return 0;
  pelk::script::RunOptions options;
  options.limits.MaxSteps = 200'000;
  options.limits.MaxMilliseconds = 200;
  options.limits.MaxCallDepth = 200;
  options.limits.MaxStringBytes = 1 << 20;
  options.limits.MaxArrayItems = 1 << 16;
  for (const auto& f : pelk::script::ScriptFunctions(*code)) {
    std::vector<std::string> args(f.paramCount, "1");
    std::string result;
    pelk::script::RunScriptFunction(code, f.name, args, result, options);
  }
  return 0;
}
