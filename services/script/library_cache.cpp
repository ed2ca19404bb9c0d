// The compiled library units, kept per list of units for the life of the
// process, and the entry point that compiles a script on top of them.
#include <mutex>

#include <fmt/format.h>

#include "services/script/internal/compiler.h"

namespace pelk::script {
namespace {

// The library units compiled once: their types, routines and classes, and the
// compiler whose scopes name them.
struct LibraryImage {
  std::shared_ptr<CompiledScript> code = std::make_shared<CompiledScript>();
  std::unique_ptr<Compiler> compiler;
};

// Unit tables are static data, so the same list always compiles to the same
// image; it is built on first use and then only read, from any thread.
std::shared_ptr<const LibraryImage> Library(std::span<const UnitTable* const> units) {
  static std::mutex mu;
  static std::map<std::vector<const UnitTable*>, std::shared_ptr<const LibraryImage>> cache;
  std::vector<const UnitTable*> key(units.begin(), units.end());
  std::lock_guard lock(mu);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  auto image = std::make_shared<LibraryImage>();
  image->compiler = std::make_unique<Compiler>(*image->code);
  for (const UnitTable* u : units) image->compiler->CompileUnit(*u);
  cache.emplace(std::move(key), image);
  return image;
}

}  // namespace

std::shared_ptr<const CompiledScript> Compile(std::string_view source, std::span<const UnitTable* const> units,
                                              CompileError* error) {
  auto out = std::make_shared<CompiledScript>();
  try {
    auto library = Library(units);
    out->library = std::shared_ptr<const CompiledScript>(library, library->code.get());
    Compiler c(*out, *library->compiler);
    c.CompileScriptSource(source);
  } catch (const CompileFailure& f) {
    if (error != nullptr) {
      error->line = f.line;
      error->column = f.column;
      error->message = fmt::format("[Error] ({}:{}): {}", f.line, f.column, f.text);
    }
    return nullptr;
  }
  return out;
}

}  // namespace pelk::script
