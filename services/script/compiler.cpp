// The compile side of the script host: lexer, parser and type check in one
// pass, producing the executable tree of nodes.h. Library units go through the
// same parser as scripts, so whatever they declare must compile. This file
// holds the entry points and the plumbing every part shares: tokens, node
// ownership and scopes.
#include <fmt/format.h>

#include "services/script/internal/compiler.h"

namespace pelk::script {

// Order matters: every class row is declared before the unit's declarations text is loaded, so its
// type and const sections can name the classes. The classes are then defined after it, and the
// routine rows come last, each parsed from its own text. unitName_ stays set for the whole pass,
// so every Fail names the unit.
void Compiler::CompileUnit(const UnitTable& unit) {
  unitName_ = std::string(unit.name);
  for (const ClassRow& row : unit.classes) DeclareClass(row);
  Load(unit.declarations);
  while (!AtEnd()) {
    if (Accept("type")) {
      ParseTypeSection();
    } else if (Accept("const")) {
      ParseConstSection();
    } else {
      Fail("'type' or 'const' expected");
    }
  }
  for (const ClassRow& row : unit.classes) DefineClass(row);
  for (const RoutineRow& row : unit.routines) {
    Load(row.decl);
    Routine* r = ParseHeading(nullptr);
    // Each routine row's text is only a heading: directives after it are skipped, and the closing
    // ';' may be missing at the end of that text because Expect is not strict here.
    SkipDirectives();
    Expect(";", false);
    r->isNative = true;
    r->fn = row.fn;
    // allowReplace is true, so a later row with the same name replaces the earlier routine in the
    // current scope instead of failing as a duplicate.
    Declare(r->name, RoutineSymbol(r), true);
  }
  unitName_.clear();
}

// The size check runs before lexing, so an oversized source never reaches Lex. The new scope
// pushed here takes every Declare, and Lookup searches it before the library's base scopes.
void Compiler::CompileScriptSource(std::string_view source) {
  if (source.size() > kMaxSourceBytes)
    throw CompileFailure{fmt::format("Script too large ({} bytes, at most {})", source.size(), kMaxSourceBytes), 1, 1};
  scopes_.emplace_back();  // the script's own names shadow the library's
  Load(source);
  if (Accept("program")) {
    ExpectIdent();
    Expect(";");
  }
  // Any uses clause fails, and the message names the token right after 'uses'.
  if (Peek("uses")) {
    Next();
    Token name = tok();
    Fail(fmt::format("Unknown unit '{}'", name.text), name);
  }
  ParseDeclarations(true);
  if (Peek("begin")) {
    // The main block is checked but never run: calls start at a function.
    Routine* main = NewRoutine();
    main->name = "(main)";
    BeginRoutine(main);
    main->body = ParseCompound();
    EndRoutine(main);
  }
  // The closing '.' is optional; anything other than the End token after it still fails.
  Accept(".");
  if (!AtEnd()) Fail("Unexpected text after the end of the script");
  // A routine that is still not defined fails at the token where it was declared.
  for (auto& [name, r] : out_.scriptRoutines) {
    if (!r->defined) Fail(fmt::format("Unsatisfied forward declaration '{}'", r->name), declaredAt_[r]);
  }
}

void Compiler::Load(std::string_view src) {
  toks_ = Lex(src);
  pos_ = 0;
}

void Compiler::Next() {
  if (!AtEnd()) ++pos_;
}

bool Compiler::PeekAt(std::size_t ahead, std::string_view word) const {
  // Clamping to the last token makes lookahead past the end compare against the single End token.
  // For example, with 8 tokens, pos_ 5 and ahead 4, index 7 is read. Symbols match their exact
  // text and identifiers match their lower-case form; other token kinds never match.
  std::size_t i = std::min(pos_ + ahead, toks_.size() - 1);
  const Token& t = toks_[i];
  if (t.kind == TokenKind::Sym) return t.text == word;
  return t.kind == TokenKind::Ident && t.lower == word;
}

bool Compiler::Accept(std::string_view word) {
  if (!Peek(word)) return false;
  Next();
  return true;
}

void Compiler::Expect(std::string_view word, bool strict) {
  if (Accept(word)) return;
  // With strict false, the end of input is accepted in place of the word.
  if (!strict && AtEnd()) return;
  Fail(fmt::format("'{}' expected", word));
}

std::string Compiler::ExpectIdent() {
  const Token& t = tok();
  if (t.kind != TokenKind::Ident || t.keyword) Fail("Identifier expected");
  std::string s = t.text;
  Next();
  return s;
}

[[noreturn]] void Compiler::Fail(std::string text, const Token& at) {
  if (!unitName_.empty()) text = fmt::format("{} (unit {})", text, unitName_);
  throw CompileFailure{std::move(text), at.line, at.column};
}

Type* Compiler::NewType(TypeKind kind, std::string name) {
  out_.types.push_back(std::make_unique<Type>());
  Type* t = out_.types.back().get();
  t->kind = kind;
  t->name = std::move(name);
  return t;
}

Routine* Compiler::NewRoutine() {
  out_.routines.push_back(std::make_unique<Routine>());
  return out_.routines.back().get();
}

RunOptions Compiler::FoldOptions() const {
  RunOptions o;
  o.limits.MaxStringBytes = static_cast<std::int64_t>(kMaxConstBytes);
  o.limits.MaxArrayItems = static_cast<std::int64_t>(kMaxConstBytes / kValueBytes);
  o.limits.MaxSteps = kMaxConstBytes;
  return o;
}

// Every call adds the string's bytes or the array's items to constBytes_, even when the payload is
// already immortal. Heap payloads from String to Object that are still counted get refs -1 and are
// listed in out_.immortals, so the compiled script frees them. A payload already at -1 fails the
// refs > 0 test and is not listed twice.
Value Compiler::Immortal(Value v) {
  if (v.type() == VType::String) constBytes_ += v.StrView().size();
  if (const ArrayObj* a = v.array()) constBytes_ += a->items.size() * kValueBytes;
  if (constBytes_ > kMaxConstBytes) Fail("Script too large: its constants exceed the compiler's memory budget");
  if (v.heap() != nullptr && v.type() >= VType::String && v.type() <= VType::Object && v.heap()->refs > 0) {
    v.heap()->refs = -1;
    out_.immortals.push_back(v.heap());
  }
  return v;
}

void Compiler::Declare(const std::string& name, Symbol sym, bool allowReplace) {
  auto& scope = scopes_.back();
  auto it = scope.find(name);
  // Only the innermost scope is checked, so a name from an outer scope or from the library may be
  // shadowed. The error points at nameAt_, not at the current token.
  if (it != scope.end() && !allowReplace) Fail(fmt::format("Duplicate identifier '{}'", name), nameAt_);
  scope[name] = std::move(sym);
}

const Symbol* Compiler::Lookup(std::string_view name) const {
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    auto f = it->find(name);
    if (f != it->end()) return &f->second;
  }
  if (baseScopes_ != nullptr) {
    for (auto it = baseScopes_->rbegin(); it != baseScopes_->rend(); ++it) {
      auto f = it->find(name);
      if (f != it->end()) return &f->second;
    }
  }
  return nullptr;
}

Symbol Compiler::RoutineSymbol(Routine* r) {
  Symbol s;
  s.kind = Sk::Routine;
  s.routine = r;
  return s;
}

Symbol Compiler::TypeSymbol(const Type* t) {
  Symbol s;
  s.kind = Sk::Type;
  s.type = t;
  return s;
}

}  // namespace pelk::script
