// The script host's entry points: compiling the definition file's script and
// calling one of its functions with string arguments.
#include "services/script/script.h"

#include <fmt/format.h>

#include "core/codepage.h"
#include "core/debug_log.h"
#include "core/settings.h"
#include "services/script/internal/engine.h"

namespace pelk::script {
namespace {

// A call argument arrives as text; the parameter's type decides what it becomes.
bool ArgumentValue(const Type* t, const std::string& text, Value& out) {
  // The text is wrapped once so the Value conversions (AsInt, AsReal, AsBool) do the parsing for
  // every numeric kind.
  Value s = Value::Str(text);
  try {
    switch (t->kind) {
      case TypeKind::String:
      case TypeKind::Variant: out = std::move(s); return true;
      case TypeKind::Char:
        // A Char parameter needs exactly one byte, so "" and "ab" are rejected instead of being
        // truncated.
        if (text.size() != 1) return false;
        out = Value::Char(static_cast<unsigned char>(text[0]));
        return true;
      case TypeKind::Integer:
      case TypeKind::Enum: {
        std::int64_t v = s.AsInt();
        // The number must also fit the type's declared bounds: for low 0 and high 2, "3" is
        // rejected even though it parses.
        if (v < t->low || v > t->high) return false;
        out = Value::Int(v);
        return true;
      }
      case TypeKind::Real: out = Value::Real(s.AsReal()); return true;
      case TypeKind::Boolean: out = Value::Bool(s.AsBool()); return true;
      default: return false;
    }
  } catch (const EScriptError&) {
    return false;
  }
}

bool ResultText(const Value& v, std::string& out) {
  switch (v.type()) {
    case VType::Unassigned:
    // A result with no value, such as an unset function result, gives empty text rather than a
    // failure.
    case VType::Null: out.clear(); return true;
    case VType::Integer:
    case VType::Real:
    case VType::Boolean:
    case VType::Char:
    case VType::String: out = Cp1252ToUtf8(v.AsString()); return true;
    // Sets, arrays, records, objects and the other kinds have no text form, so the caller reports
    // "the result is not text".
    default: return false;
  }
}

// Always returns false, so each failure path can return its result directly.
bool Failed(std::string_view name, std::string message, TError* error) {
  DebugLogFmt("Script call {} failed: {}", name, message);
  SetError(error, 0, std::move(message));
  return false;
}

}  // namespace

std::shared_ptr<const CompiledScript> CompileScript(std::string_view source, CompileError* error) {
  return CompileScript(source, LibraryUnits(), error);
}

std::shared_ptr<const CompiledScript> CompileScript(std::string_view source, std::span<const UnitTable* const> units,
                                                    CompileError* error) {
  CompileError local;
  // A local sink lets the code below write to err whether or not the caller asked for the error.
  CompileError& err = error != nullptr ? *error : local;
  std::shared_ptr<const CompiledScript> code;
  try {
    code = Compile(Utf8ToCp1252(source), units, &err);
  } catch (const std::exception& e) {
    // Exceptions other than compile errors are given the same "[Error] (line:column)" shape, using
    // 0:0 because there is no position.
    err = CompileError{fmt::format("[Error] (0:0): {}", e.what()), 0, 0};
    code = nullptr;
  }
  if (code == nullptr) {
    // The message is converted to UTF-8 here, and only on failure, so callers always get UTF-8.
    err.message = Cp1252ToUtf8(err.message);
    DebugLogFmt("Script compile failed: {}", err.message);
  }
  return code;
}

std::vector<ScriptFunction> ScriptFunctions(const CompiledScript& code) {
  std::vector<ScriptFunction> out;
  for (const auto& [name, routine] : code.scriptRoutines)
    out.push_back({Cp1252ToUtf8(routine->name), routine->sig.params.size()});
  return out;
}

// Only five limits are copied; MaxMemoryBytes keeps its TScriptLimits default.
TScriptLimits LimitsFrom(const TRunningSettings& s) {
  TScriptLimits l;
  l.MaxSteps = s.ScriptMaxSteps;
  l.MaxMilliseconds = s.ScriptMaxMilliseconds;
  l.MaxCallDepth = s.ScriptMaxCallDepth;
  l.MaxStringBytes = s.ScriptMaxStringBytes;
  l.MaxArrayItems = s.ScriptMaxArrayItems;
  return l;
}

bool RunScriptFunction(const std::shared_ptr<const CompiledScript>& code, std::string_view name,
                       const std::vector<std::string>& args, std::string& result, const RunOptions& options,
                       TError* error) {
  // The result is cleared first, so every failed call leaves it empty.
  result.clear();
  if (code == nullptr) return Failed(name, "no compiled script", error);
  auto it = code->scriptRoutines.find(Utf8ToCp1252(name));
  if (it == code->scriptRoutines.end()) return Failed(name, "no such function in the script", error);
  const Routine* r = it->second;
  const auto& params = r->sig.params;
  std::size_t required = 0;
  while (required < params.size() && !params[required].hasDefault) ++required;
  if (args.size() < required || args.size() > params.size())
    return Failed(name, fmt::format("expects {} arguments, got {}", params.size(), args.size()), error);

  // Outside the try: an error that carries a script object still holds its
  // payload, charged to this budget, until its handler below is done.
  MemoryBudget budget(options.limits.MaxMemoryBytes);
  MemoryBudget::Scope scope(&budget);
  try {
    Runtime rt(*code, options);
    // Var parameters get a variable of their own that lives through the call.
    std::vector<Value> holders(params.size());
    // holders is sized once and never resized, so the &holders[i] pointers placed in argv stay
    // valid through CallRoutine.
    std::vector<Value> argv(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      Value v;
      if (i < args.size()) {
        if (!ArgumentValue(params[i].type, Utf8ToCp1252(args[i]), v))
          return Failed(name, fmt::format("argument {} does not convert to {}", i + 1, params[i].type->name), error);
      } else {
        // A trailing parameter with no argument takes its declared default.
        v = params[i].def;
      }
      if (params[i].mode == Param::Var || params[i].mode == Param::Out) {
        holders[i] = std::move(v);
        argv[i] = Value::RefTo(&holders[i]);
      } else {
        argv[i] = std::move(v);
      }
    }
    Value out = CallRoutine(rt, r, argv.data(), static_cast<int>(argv.size()), nullptr);
    if (!ResultText(out, result)) return Failed(name, "the result is not text", error);
    return true;
  } catch (const EScriptError& e) {
    return Failed(name, Cp1252ToUtf8(e.what()), error);
  } catch (const ELimitError& e) {
    return Failed(name, e.what(), error);
  } catch (const std::bad_alloc&) {
    return Failed(name, "out of memory", error);
  } catch (const std::exception& e) {
    return Failed(name, e.what(), error);
  }
}

}  // namespace pelk::script
