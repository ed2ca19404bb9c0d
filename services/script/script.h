#pragma once
// The script host: compiles the definition file's Pascal-dialect script once
// and runs its functions on behalf of the resolution engine.
//
// Threads: CompileScript may run on any thread; its result is immutable and
// shared by every thread that calls RunScriptFunction. Each call builds its own
// run-time state (globals, heap, limits), so calls never see each other.
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelk {
struct TRunningSettings;
}

namespace pelk::script {

class CompiledScript;
struct UnitTable;

// Limits of one call. Scripts arrive inside a downloaded file, so every call is
// bounded. The defaults are those of the running settings' Script* fields.
// Memory counts what the call holds at once: strings, arrays, records, string
// lists, streams and the frames of the calls in progress.
struct TScriptLimits {
  std::uint64_t MaxSteps = 500'000'000;   // loop turns, calls and routine work
  std::int64_t MaxMilliseconds = 30'000;  // wall time of one call
  std::int32_t MaxCallDepth = 1000;
  std::int64_t MaxStringBytes = 256ll << 20;
  std::int64_t MaxArrayItems = 16ll << 20;
  std::int64_t MaxMemoryBytes = 256ll << 20;
};

struct CompileError {
  std::string message;  // "[Error] (line:column): text", UTF-8
  int line = 0;
  int column = 0;
};

// Compiles UTF-8 source (converted to 8-bit text first). Null on failure, with
// the first error in *error when given and on the debug log.
std::shared_ptr<const CompiledScript> CompileScript(std::string_view source, CompileError* error = nullptr);
// The same against a chosen set of library units instead of LibraryUnits()
// (tests, tools that check a unit on its own). The tables must be static data:
// each list of units is compiled once and kept for the life of the process.
std::shared_ptr<const CompiledScript> CompileScript(std::string_view source, std::span<const UnitTable* const> units,
                                                    CompileError* error = nullptr);

// A function or procedure the script itself declares (not the library's).
struct ScriptFunction {
  std::string name;  // as declared, UTF-8
  std::size_t paramCount = 0;
};
std::vector<ScriptFunction> ScriptFunctions(const CompiledScript& code);

// The limits a running-settings snapshot holds. A job takes them from the
// snapshot it started with, so settings published later never change a call.
TScriptLimits LimitsFrom(const TRunningSettings& snapshot);

struct RunOptions {
  // Fixed when the call starts; the defaults suit tools and tests.
  TScriptLimits limits;
  // The job's unit-of-work stop: once requested, the call ends early (and
  // returns false) at its next check, inside long library routines too.
  std::stop_token stop;
};

// Calls the script's own function `name` (letter case ignored) with string
// arguments (UTF-8; converted to the parameter types) and gives its result as
// UTF-8 text. False, with a debug line and *error filled when given, for a
// missing script or function, wrong arity, a failed conversion, a script
// error, a hit limit or a stop request.
bool RunScriptFunction(const std::shared_ptr<const CompiledScript>& code, std::string_view name,
                       const std::vector<std::string>& args, std::string& result, const RunOptions& options = {},
                       TError* error = nullptr);

}  // namespace pelk::script
