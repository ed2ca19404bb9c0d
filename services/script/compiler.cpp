// The compile side of the script host: lexer, parser and type check in one
// pass, producing the executable tree of nodes.h. Library units go through the
// same parser as scripts, so whatever they declare must compile.
#include <charconv>
#include <cmath>
#include <functional>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "services/script/internal/nodes.h"

namespace pelk::script {
namespace {

constexpr int kMaxNesting = 200;

struct CompileFailure {
  std::string text;
  int line, column;
};

// ---- lexer ------------------------------------------------------------------

enum class Tk : std::uint8_t { End, Ident, Int, Real, Str, Sym };

struct Token {
  Tk kind = Tk::End;
  std::string text;  // identifier as written, string bytes, or the symbol
  std::string lower;  // identifiers: folded once here, so the parser compares plainly
  bool keyword = false;
  std::int64_t ival = 0;
  double rval = 0;
  int line = 1, column = 1;
};

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::string_view kKeywords[] = {
    "and", "array", "as", "begin", "case", "class", "const", "constructor", "destructor", "div", "do", "downto",
    "else", "end", "except", "finally", "for", "forward", "function", "goto", "if", "in", "inherited",
    "interface", "is", "label", "mod", "nil", "not", "of", "or", "out", "packed", "procedure", "program",
    "property", "raise", "record", "repeat", "set", "shl", "shr", "then", "to", "try", "type", "until", "uses",
    "var", "while", "with", "xor", "unit", "implementation", "initialization", "finalization", "private",
    "protected", "public", "published",
};

// `s` is lower case.
bool IsKeyword(std::string_view s) {
  static const std::unordered_set<std::string_view> kSet(std::begin(kKeywords), std::end(kKeywords));
  return kSet.count(s) != 0;
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    out.reserve(s_.size() / 4);
    for (;;) {
      SkipBlanks();
      Token t;
      t.line = line_;
      t.column = Column();
      if (p_ >= s_.size()) {
        out.push_back(t);
        return out;
      }
      char c = s_[p_];
      if (IsIdentStart(c)) {
        std::size_t b = p_;
        while (p_ < s_.size() && (IsIdentStart(s_[p_]) || IsDigit(s_[p_]))) ++p_;
        t.kind = Tk::Ident;
        t.text = std::string(s_.substr(b, p_ - b));
        t.lower = AsciiToLower(t.text);
        t.keyword = IsKeyword(t.lower);
      } else if (IsDigit(c) || (c == '$' && p_ + 1 < s_.size() && IsHex(s_[p_ + 1]))) {
        Number(t);
      } else if (c == '\'' || c == '#') {
        String(t);
      } else {
        t.kind = Tk::Sym;
        static constexpr std::string_view kTwo[] = {":=", "..", "<=", ">=", "<>"};
        for (auto two : kTwo) {
          if (s_.substr(p_, 2) == two) t.text = std::string(two);
        }
        if (t.text.empty()) {
          if (std::string_view("+-*/=<>()[],;:.^@").find(c) == std::string_view::npos)
            Fail(fmt::format("Invalid character '{}'", c < 32 || static_cast<unsigned char>(c) > 126 ? '?' : c));
          t.text = std::string(1, c);
        }
        p_ += t.text.size();
      }
      out.push_back(std::move(t));
    }
  }

 private:
  [[noreturn]] void Fail(std::string text) { throw CompileFailure{std::move(text), line_, Column()}; }
  [[noreturn]] void Fail(std::string text, const Token& at) { throw CompileFailure{std::move(text), at.line, at.column}; }
  int Column() const { return static_cast<int>(p_ - lineStart_) + 1; }
  void NewLine() {
    ++line_;
    lineStart_ = p_ + 1;
  }

  void SkipBlanks() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '\n') {
        NewLine();
        ++p_;
      } else if (static_cast<unsigned char>(c) <= ' ') {
        ++p_;
      } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '/') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (c == '{') {
        Until("}", 1);
      } else if (c == '(' && p_ + 1 < s_.size() && s_[p_ + 1] == '*') {
        Until("*)", 2);
      } else {
        return;
      }
    }
  }

  void Until(std::string_view close, std::size_t open) {
    int line = line_, col = Column();
    p_ += open;
    while (p_ < s_.size() && s_.substr(p_, close.size()) != close) {
      if (s_[p_] == '\n') NewLine();
      ++p_;
    }
    if (p_ >= s_.size()) throw CompileFailure{"Unterminated comment", line, col};
    p_ += close.size();
  }

  void Number(Token& t) {
    std::size_t b = p_;
    if (s_[p_] == '$') {
      ++p_;
      while (p_ < s_.size() && IsHex(s_[p_])) ++p_;
      std::uint64_t u = 0;
      auto [q, ec] = std::from_chars(s_.data() + b + 1, s_.data() + p_, u, 16);
      if (ec != std::errc()) Fail("Integer constant too large", t);
      t.kind = Tk::Int;
      t.ival = static_cast<std::int64_t>(u);
      return;
    }
    while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    bool real = false;
    if (p_ + 1 < s_.size() && s_[p_] == '.' && IsDigit(s_[p_ + 1])) {
      real = true;
      ++p_;
      while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      std::size_t q = p_ + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q < s_.size() && IsDigit(s_[q])) {
        real = true;
        p_ = q;
        while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
      }
    }
    std::string_view text = s_.substr(b, p_ - b);
    if (real) {
      t.kind = Tk::Real;
      auto [q, ec] = std::from_chars(text.data(), text.data() + text.size(), t.rval);
      if (ec != std::errc() || !std::isfinite(t.rval)) Fail("Real constant out of range", t);
      return;
    }
    std::uint64_t u = 0;
    auto [q, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
    if (ec != std::errc() || u > static_cast<std::uint64_t>(INT64_MAX)) Fail("Integer constant too large", t);
    t.kind = Tk::Int;
    t.ival = static_cast<std::int64_t>(u);
  }

  void String(Token& t) {
    t.kind = Tk::Str;
    int parts = 0;
    while (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '#')) {
      ++parts;
      if (s_[p_] == '#') {
        ++p_;
        std::size_t b = p_;
        int base = 10;
        if (p_ < s_.size() && s_[p_] == '$') {
          base = 16;
          b = ++p_;
          while (p_ < s_.size() && IsHex(s_[p_])) ++p_;
        } else {
          while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
        }
        unsigned v = 0;
        auto [q, ec] = std::from_chars(s_.data() + b, s_.data() + p_, v, base);
        if (b == p_ || ec != std::errc() || v > 255) Fail("Invalid character code");
        t.text.push_back(static_cast<char>(v));
        continue;
      }
      ++p_;
      for (;;) {
        if (p_ >= s_.size() || s_[p_] == '\n') Fail("Unterminated string", t);
        if (s_[p_] == '\'') {
          if (p_ + 1 < s_.size() && s_[p_ + 1] == '\'') {
            t.text.push_back('\'');
            p_ += 2;
            continue;
          }
          ++p_;
          break;
        }
        t.text.push_back(s_[p_++]);
      }
    }
    t.ival = parts;
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
};

// ---- symbols ------------------------------------------------------------------

enum class Sk : std::uint8_t { Const, Type, Var, Routine, Intrinsic };

struct Symbol {
  Sk kind = Sk::Const;
  const Type* type = nullptr;
  Value value;           // constants
  int slot = 0;          // variables
  bool global = false;
  bool link = false;     // var parameter: the slot holds a link
  Routine* routine = nullptr;
  int intrinsic = 0;
};

enum IntrinsicId {
  kLength = 1, kSetLength, kCopy, kPos, kDelete, kInsert, kChr, kOrd, kInc, kDec, kHigh, kLow, kSucc, kPred,
  kTrunc, kRound, kInt, kFrac, kAbs, kSqr, kSqrt, kOdd, kAssigned, kExit, kBreak, kContinue, kIntToStr,
  kInclude, kExclude, kSizeOf,
};

struct WithEntry {
  int slot;
  const Type* type;
  bool link;
};

// What a designator names before it is known whether it is read or written.
struct Designator {
  const Expr* expr = nullptr;  // a plain value or storage
  // A property of an object.
  const Expr* obj = nullptr;
  const Property* prop = nullptr;
  std::vector<const Expr*> propIndex;
  // A character of a string.
  const Expr* strBase = nullptr;
  const Expr* strIndex = nullptr;
  // A routine named without arguments (a call or a routine reference).
  Routine* routine = nullptr;
  const Expr* self = nullptr;
  bool isClassRef = false;
  const ClassType* classRef = nullptr;
};

class Compiler {
 public:
  explicit Compiler(CompiledScript& out) : out_(out) { InitBuiltins(); }
  // A script compiler on top of an already compiled library: the library's
  // names are looked up in place, never copied or changed.
  Compiler(CompiledScript& out, const Compiler& library)
      : out_(out),
        baseScopes_(&library.scopes_),
        integer_(library.integer_),
        cardinal_(library.cardinal_),
        int64_(library.int64_),
        real_(library.real_),
        boolean_(library.boolean_),
        char_(library.char_),
        string_(library.string_),
        variant_(library.variant_),
        pointer_(library.pointer_),
        nil_(library.nil_),
        void_(library.void_),
        anySet_(library.anySet_),
        arrayOfConst_(library.arrayOfConst_) {}

  void CompileUnit(const UnitTable& unit) {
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
      SkipDirectives();
      Expect(";", false);
      r->isNative = true;
      r->fn = row.fn;
      Declare(r->name, RoutineSymbol(r), true);
    }
    unitName_.clear();
  }

  void CompileScriptSource(std::string_view source) {
    scopes_.emplace_back();  // the script's own names shadow the library's
    Load(source);
    if (Accept("program")) {
      ExpectIdent();
      Expect(";");
    }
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
    Accept(".");
    if (!AtEnd()) Fail("Unexpected text after the end of the script");
    for (auto& [name, r] : out_.scriptRoutines) {
      if (!r->defined) Fail(fmt::format("Unsatisfied forward declaration '{}'", r->name), declaredAt_[r]);
    }
  }

 private:
  // ---- token access ----

  void Load(std::string_view src) {
    toks_ = Lexer(src).Run();
    pos_ = 0;
  }
  const Token& tok() const { return toks_[pos_]; }
  bool AtEnd() const { return tok().kind == Tk::End; }
  void Next() {
    if (!AtEnd()) ++pos_;
  }
  // `word` is lower case.
  bool Peek(std::string_view word) const { return PeekAt(0, word); }
  bool PeekAt(std::size_t ahead, std::string_view word) const {
    std::size_t i = std::min(pos_ + ahead, toks_.size() - 1);
    const Token& t = toks_[i];
    if (t.kind == Tk::Sym) return t.text == word;
    return t.kind == Tk::Ident && t.lower == word;
  }
  bool Accept(std::string_view word) {
    if (!Peek(word)) return false;
    Next();
    return true;
  }
  void Expect(std::string_view word, bool strict = true) {
    if (Accept(word)) return;
    if (!strict && AtEnd()) return;
    Fail(fmt::format("'{}' expected", word));
  }
  std::string ExpectIdent() {
    const Token& t = tok();
    if (t.kind != Tk::Ident || t.keyword) Fail("Identifier expected");
    std::string s = t.text;
    Next();
    return s;
  }
  [[noreturn]] void Fail(std::string text) { Fail(std::move(text), tok()); }
  [[noreturn]] void Fail(std::string text, const Token& at) {
    if (!unitName_.empty()) text = fmt::format("{} (unit {})", text, unitName_);
    throw CompileFailure{std::move(text), at.line, at.column};
  }

  struct Nest {
    explicit Nest(Compiler& owner) : c(owner) {
      if (++c.nesting_ > kMaxNesting) c.Fail("Nesting too deep");
    }
    ~Nest() { --c.nesting_; }
    Compiler& c;
  };

  // ---- ownership helpers ----

  // The compiled script owns every node; the tree holds plain pointers into it.
  template <typename T, typename Store, typename... A>
  static T* Own(Store& store, A&&... a) {
    auto p = std::make_unique<T>(std::forward<A>(a)...);
    T* raw = p.get();
    store.push_back(std::move(p));
    return raw;
  }
  template <typename T, typename... A>
  T* E(A&&... a) {
    return Own<T>(out_.exprs, std::forward<A>(a)...);
  }
  template <typename T, typename... A>
  T* S(A&&... a) {
    return Own<T>(out_.stmts, std::forward<A>(a)...);
  }
  Type* NewType(TK kind, std::string name = {}) {
    out_.types.push_back(std::make_unique<Type>());
    Type* t = out_.types.back().get();
    t->kind = kind;
    t->name = std::move(name);
    return t;
  }
  Routine* NewRoutine() {
    out_.routines.push_back(std::make_unique<Routine>());
    return out_.routines.back().get();
  }
  Value Immortal(Value v) {
    if (v.heap() != nullptr && v.type() >= VType::String && v.type() <= VType::Object && v.heap()->refs > 0) {
      v.heap()->refs = -1;
      out_.immortals.push_back(v.heap());
    }
    return v;
  }
  const Expr* Const(const Type* t, Value v) { return E<ConstE>(t, Immortal(std::move(v))); }

  // ---- scopes ----

  void Declare(const std::string& name, Symbol sym, bool allowReplace = false) {
    auto& scope = scopes_.back();
    auto it = scope.find(name);
    if (it != scope.end() && !allowReplace) Fail(fmt::format("Duplicate identifier '{}'", name), nameAt_);
    scope[name] = std::move(sym);
  }
  const Symbol* Lookup(std::string_view name) const {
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
  Symbol RoutineSymbol(Routine* r) {
    Symbol s;
    s.kind = Sk::Routine;
    s.routine = r;
    return s;
  }
  Symbol TypeSymbol(const Type* t) {
    Symbol s;
    s.kind = Sk::Type;
    s.type = t;
    return s;
  }

  Type* IntType(std::string name, int bits, bool sign) {
    Type* t = NewType(TK::Integer, std::move(name));
    t->bits = bits;
    t->isSigned = sign;
    if (bits == 64) {
      t->low = INT64_MIN;
      t->high = INT64_MAX;
    } else if (sign) {
      t->low = -(std::int64_t{1} << (bits - 1));
      t->high = (std::int64_t{1} << (bits - 1)) - 1;
    } else {
      t->low = 0;
      t->high = (std::int64_t{1} << bits) - 1;
    }
    return t;
  }

  void InitBuiltins() {
    scopes_.emplace_back();
    integer_ = IntType("Integer", 32, true);
    cardinal_ = IntType("Cardinal", 32, false);
    int64_ = IntType("Int64", 64, true);
    real_ = NewType(TK::Real, "Double");
    boolean_ = NewType(TK::Boolean, "Boolean");
    boolean_->high = 1;
    char_ = NewType(TK::Char, "Char");
    char_->high = 255;
    string_ = NewType(TK::String, "String");
    variant_ = NewType(TK::Variant, "Variant");
    pointer_ = NewType(TK::Pointer, "Pointer");
    nil_ = NewType(TK::Pointer, "nil");
    void_ = NewType(TK::Void, "");
    anySet_ = NewType(TK::Set, "set");
    anySet_->elem = integer_;
    arrayOfConst_ = NewType(TK::OpenArray, "array of const");
    arrayOfConst_->elem = variant_;
    arrayOfConst_->anyElem = true;
    for (auto [n, t] : std::initializer_list<std::pair<const char*, const Type*>>{
             {"Integer", integer_}, {"LongInt", integer_}, {"Cardinal", cardinal_}, {"LongWord", cardinal_},
             {"Int64", int64_}, {"NativeInt", integer_}, {"NativeUInt", cardinal_},
             {"Byte", IntType("Byte", 8, false)}, {"ShortInt", IntType("ShortInt", 8, true)},
             {"Word", IntType("Word", 16, false)}, {"SmallInt", IntType("SmallInt", 16, true)},
             {"Real", real_}, {"Double", real_}, {"Single", real_}, {"Extended", real_}, {"Currency", real_},
             {"Boolean", boolean_}, {"ByteBool", boolean_}, {"WordBool", boolean_}, {"LongBool", boolean_},
             {"Char", char_}, {"AnsiChar", char_}, {"WideChar", char_},
             {"String", string_}, {"AnsiString", string_}, {"WideString", string_}, {"UnicodeString", string_},
             {"ShortString", string_}, {"PChar", string_}, {"PAnsiChar", string_}, {"PWideChar", string_},
             {"Variant", variant_}, {"OleVariant", variant_}, {"Pointer", pointer_},
         }) {
      Declare(n, TypeSymbol(t), true);
    }
    Symbol t;
    t.kind = Sk::Const;
    t.type = boolean_;
    t.value = Value::Bool(true);
    Declare("True", t);
    t.value = Value::Bool(false);
    Declare("False", t);
    t.type = integer_;
    t.value = Value::Int(INT32_MAX);
    Declare("MaxInt", t);
    t.type = variant_;
    t.value = Value::Null();
    Declare("Null", t);
    t.value = Value();
    Declare("Unassigned", t);
    static constexpr std::pair<const char*, int> kIntr[] = {
        {"Length", kLength}, {"SetLength", kSetLength}, {"Copy", kCopy}, {"Pos", kPos}, {"Delete", kDelete},
        {"Insert", kInsert}, {"Chr", kChr}, {"Ord", kOrd}, {"Inc", kInc}, {"Dec", kDec}, {"High", kHigh},
        {"Low", kLow}, {"Succ", kSucc}, {"Pred", kPred}, {"Trunc", kTrunc}, {"Round", kRound}, {"Int", kInt},
        {"Frac", kFrac}, {"Abs", kAbs}, {"Sqr", kSqr}, {"Sqrt", kSqrt}, {"Odd", kOdd}, {"Assigned", kAssigned},
        {"Exit", kExit}, {"Break", kBreak}, {"Continue", kContinue}, {"IntToStr", kIntToStr},
        {"Include", kInclude}, {"Exclude", kExclude}, {"SizeOf", kSizeOf},
    };
    for (auto [n, id] : kIntr) {
      Symbol s;
      s.kind = Sk::Intrinsic;
      s.intrinsic = id;
      Declare(n, s);
    }
    scopes_.emplace_back();  // the library units
  }

  // ---- library classes ----

  void DeclareClass(const ClassRow& row) {
    out_.classes.push_back(std::make_unique<ClassType>());
    ClassType* c = out_.classes.back().get();
    c->name = std::string(row.name);
    c->create = row.create;
    Type* t = NewType(TK::Class, c->name);
    t->cls = c;
    c->type = t;
    Declare(c->name, TypeSymbol(t), true);
  }

  ClassType* FindClass(std::string_view name) {
    const Symbol* s = Lookup(name);
    if (s == nullptr || s->kind != Sk::Type || s->type->kind != TK::Class) return nullptr;
    return s->type->cls;
  }

  void DefineClass(const ClassRow& row) {
    ClassType* c = FindClass(row.name);
    if (!row.parent.empty()) {
      c->parent = FindClass(row.parent);
      if (c->parent == nullptr) throw CompileFailure{fmt::format("Unknown parent class '{}' of {} (unit {})", row.parent, row.name, unitName_), 1, 1};
    }
    // Methods first, so properties can name accessors declared after them.
    std::vector<const RoutineRow*> props;
    for (const RoutineRow& m : row.members) {
      Load(m.decl);
      Accept("class");
      if (Peek("property")) {
        props.push_back(&m);
        continue;
      }
      Routine* r = ParseHeading(c);
      SkipDirectives();
      Expect(";", false);
      r->isNative = true;
      r->fn = m.fn;
      r->owner = c;
      c->methods[r->name] = r;
    }
    for (const RoutineRow* m : props) {
      Load(m->decl);
      Expect("property");
      Property p;
      p.name = ExpectIdent();
      if (Accept("[")) {
        p.indexParams = ParseParamList("]");
      }
      Expect(":");
      p.type = ParseTypeRef();
      for (;;) {
        if (Accept("read")) {
          std::string n = ExpectIdent();
          p.reader = c->FindMethod(n);
          if (p.reader == nullptr) Fail(fmt::format("Unknown read accessor '{}' of {}.{}", n, c->name, p.name));
        } else if (Accept("write")) {
          std::string n = ExpectIdent();
          p.writer = c->FindMethod(n);
          if (p.writer == nullptr) Fail(fmt::format("Unknown write accessor '{}' of {}.{}", n, c->name, p.name));
        } else {
          break;
        }
      }
      Expect(";", false);
      bool isDefault = Accept("default");
      std::string key = p.name;
      c->properties[key] = std::move(p);
      if (isDefault) c->defaultProperty = &c->properties[key];
      Accept(";");
    }
  }

  // ---- declarations ----

  void ParseTypeSection() {
    while (tok().kind == Tk::Ident && !tok().keyword) {
      nameAt_ = tok();
      std::string name = ExpectIdent();
      Expect("=");
      Accept("type");
      const Type* t;
      if (Peek("class") && !PeekAt(1, "of")) {
        Fail("Class declarations are not supported in scripts");
      }
      if (Peek("interface")) {
        t = ParseInterface(name);
      } else {
        t = ParseType(name);
      }
      Expect(";");
      Declare(name, TypeSymbol(t), !unitName_.empty());
    }
  }

  const Type* ParseInterface(const std::string& name) {
    Expect("interface");
    if (Accept("(")) {
      ExpectIdent();
      Expect(")");
    }
    if (Accept("[")) {  // a GUID
      while (!Peek("]") && !AtEnd()) Next();
      Expect("]");
    }
    // Interfaces are declared for completeness; their members are not callable.
    int depth = 0;
    while (!AtEnd() && !(depth == 0 && Peek("end"))) {
      if (Peek("record") || Peek("case")) ++depth;
      if (Peek("end")) --depth;
      Next();
    }
    Expect("end");
    return NewType(TK::Interface, name);
  }

  void ParseConstSection() {
    while (tok().kind == Tk::Ident && !tok().keyword) {
      nameAt_ = tok();
      std::string name = ExpectIdent();
      const Type* declared = nullptr;
      if (Accept(":")) declared = ParseTypeRef();
      Expect("=");
      Symbol s;
      s.kind = Sk::Const;
      if (declared != nullptr && declared->kind == TK::Array) {
        s.type = declared;
        s.value = Immortal(ParseArrayConst(declared));
      } else {
        const Expr* e = ParseExpr();
        if (declared) e = Convert(e, declared);
        s.type = e->type;
        s.value = ConstValue(e);
      }
      Expect(";");
      Declare(name, s, !unitName_.empty());
    }
  }

  // const A: array[0..2] of string = ('a', 'b', 'c'); nested brackets for
  // arrays of arrays. Items are immortal like the array: threads share them.
  Value ParseArrayConst(const Type* t) {
    Nest nest(*this);
    Expect("(");
    ArrayObj* a;
    Value v = Fresh(VType::Array, a);
    a->low = t->low;
    a->fixed = true;
    for (std::int64_t i = t->low; i <= t->high; ++i) {
      if (i > t->low) Expect(",");
      a->items.push_back(t->elem->kind == TK::Array ? Immortal(ParseArrayConst(t->elem))
                                                    : Immortal(ConstValue(Convert(ParseExpr(), t->elem))));
    }
    Expect(")");
    return v;
  }

  Value ConstValue(const Expr* e) {
    if (!e->IsConst()) Fail("Constant expression expected");
    static const CompiledScript kEmpty;
    Runtime rt(kEmpty, RunOptions{TScriptLimits{}});
    try {
      return e->Eval(rt, nullptr);
    } catch (const ScriptError& err) {
      Fail(err.what());
    }
  }

  void ParseVarSection(bool global) {
    while (tok().kind == Tk::Ident && !tok().keyword) {
      std::vector<Token> names{tok()};
      ExpectIdent();
      while (Accept(",")) {
        names.push_back(tok());
        ExpectIdent();
      }
      Expect(":");
      const Type* t = ParseTypeRef();
      const Expr* init = nullptr;
      if (Accept("=")) init = Convert(ParseExpr(), t);
      Expect(";");
      for (const Token& n : names) {
        Symbol s;
        s.kind = Sk::Var;
        s.type = t;
        s.global = global;
        s.slot = global ? NewGlobal(t) : NewLocal(t);
        nameAt_ = n;
        Declare(n.text, s);
        if (init != nullptr && global) {
          // Every call starts from these values, so they must be constants.
          out_.globalInits.emplace_back(s.slot, Immortal(ConstValue(init)));
        } else if (init != nullptr) {
          localInits_.push_back(S<AssignS>(E<LocalE>(t, s.slot), init, NeedsDeepCopy(t)));
        }
      }
    }
  }

  int NewGlobal(const Type* t) {
    out_.globalTypes.push_back(t);
    return static_cast<int>(out_.globalTypes.size()) - 1;
  }
  int NewLocal(const Type* t) {
    if (routine_ == nullptr) Fail("Variables need a routine");
    routine_->slotTypes.push_back(t);
    return routine_->frameSize++;
  }

  const Type* ParseTypeRef() { return ParseType({}); }

  const Type* ParseType(const std::string& name) {
    Nest nest(*this);
    Accept("packed");
    if (Accept("array")) {
      if (Accept("[")) {
        std::vector<std::pair<std::int64_t, std::int64_t>> dims;
        do {
          auto [lo, hi] = ParseRange();
          dims.push_back({lo, hi});
        } while (Accept(","));
        Expect("]");
        Expect("of");
        const Type* elem = ParseTypeRef();
        for (auto it = dims.rbegin(); it != dims.rend(); ++it) {
          if (it->second < it->first || it->second - it->first >= (1 << 24)) Fail("Array bounds out of range");
          Type* t = NewType(TK::Array, name);
          t->low = it->first;
          t->high = it->second;
          t->elem = elem;
          elem = t;
        }
        return elem;
      }
      Expect("of");
      if (Accept("const")) return arrayOfConst_;
      Type* t = NewType(TK::DynArray, name);
      t->elem = ParseTypeRef();
      return t;
    }
    if (Accept("record")) {
      Type* t = NewType(TK::Record, name);
      while (!Peek("end") && !Peek("case")) {
        ParseFieldDecl(t);
        if (!Accept(";")) break;
      }
      if (Accept("case")) ParseVariantPart(t);
      Expect("end");
      return t;
    }
    if (Accept("set")) {
      Expect("of");
      const Type* elem = ParseTypeRef();
      if (!elem->IsOrdinal() || elem->low < 0 || elem->high > 255) Fail("Set base type out of range");
      Type* t = NewType(TK::Set, name);
      t->elem = elem;
      return t;
    }
    if (Accept("(")) {
      Type* t = NewType(TK::Enum, name);
      do {
        std::string n = ExpectIdent();
        Symbol s;
        s.kind = Sk::Const;
        s.type = t;
        s.value = Value::Int(static_cast<std::int64_t>(t->enumNames.size()));
        if (Accept("=")) Fail("Enumeration values are not supported");
        t->enumNames.push_back(n);
        Declare(n, s, !unitName_.empty());
      } while (Accept(","));
      Expect(")");
      t->high = static_cast<std::int64_t>(t->enumNames.size()) - 1;
      return t;
    }
    if (Accept("^")) {
      ParseTypeRef();
      return pointer_;
    }
    if (Peek("procedure") || Peek("function")) {
      bool isFunc = Peek("function");
      Next();
      auto sig = std::make_shared<Signature>();
      if (Accept("(")) sig->params = ParseParamList(")");
      if (isFunc) {
        Expect(":");
        sig->result = ParseTypeRef();
      }
      // Method pointers ("of object") are called like plain routines.
      if (Accept("of")) Expect("object");
      Type* t = NewType(TK::Proc, name);
      t->sig = sig;
      return t;
    }
    if (Accept("class")) {
      Expect("of");
      ExpectIdent();
      return pointer_;
    }
    if (tok().kind == Tk::Ident && !tok().keyword) {
      const Symbol* s = Lookup(tok().text);
      if (s != nullptr && s->kind == Sk::Type) {
        Next();
        if (s->type == string_ && Accept("[")) {  // string[N]
          ParseExpr();
          Expect("]");
        }
        return s->type;
      }
    }
    // A subrange: lo..hi
    auto [lo, hi] = ParseRangeFrom();
    Type* t = NewType(lo.second, name);
    t->low = lo.first;
    t->high = hi;
    t->bits = 32;
    return t;
  }

  // "a, b: T" inside a record or a variant part.
  void ParseFieldDecl(Type* t) {
    std::vector<std::string> names{ExpectIdent()};
    while (Accept(",")) names.push_back(ExpectIdent());
    Expect(":");
    const Type* ft = ParseTypeRef();
    for (auto& n : names) t->fields.push_back({n, ft});
  }

  void ParseVariantPart(Type* t) {
    // case [tag:] Type of 1: (fields); 2: (fields) -- every variant becomes plain fields.
    if (PeekAt(1, ":")) {
      std::string tag = ExpectIdent();
      Expect(":");
      t->fields.push_back({tag, ParseTypeRef()});
    } else {
      ParseTypeRef();
    }
    Expect("of");
    while (!Peek("end") && !AtEnd()) {
      do {
        ParseExpr();
      } while (Accept(","));
      Expect(":");
      Expect("(");
      while (!Peek(")")) {
        ParseFieldDecl(t);
        if (!Accept(";")) break;
      }
      Expect(")");
      if (!Accept(";")) break;
    }
  }

  std::pair<std::pair<std::int64_t, TK>, std::int64_t> ParseRangeFrom() {
    const Expr* lo = ParseSimple();
    Expect("..");
    const Expr* hi = ParseSimple();
    if (!lo->type->IsOrdinal() || !hi->type->IsOrdinal()) Fail("Ordinal constant expected");
    std::int64_t a = ConstValue(lo).AsInt(), b = ConstValue(hi).AsInt();
    TK kind = lo->type->kind == TK::Char ? TK::Char : TK::Integer;
    return {{a, kind}, b};
  }

  std::pair<std::int64_t, std::int64_t> ParseRange() {
    // array[0..9] or array[TEnum] / array[Char]
    if (tok().kind == Tk::Ident) {
      const Symbol* s = Lookup(tok().text);
      if (s != nullptr && s->kind == Sk::Type && s->type->IsOrdinal() && !PeekAt(1, "..")) {
        Next();
        return {s->type->low, s->type->high};
      }
    }
    auto [lo, hi] = ParseRangeFrom();
    return {lo.first, hi};
  }

  std::vector<Param> ParseParamList(std::string_view close) {
    std::vector<Param> params;
    if (Accept(close)) return params;
    do {
      Param::Mode mode = Param::Value;
      if (Accept("var")) mode = Param::Var;
      else if (Accept("const")) mode = Param::Const;
      else if (Accept("out")) mode = Param::Out;
      std::vector<std::string> names{ExpectIdent()};
      while (Accept(",")) names.push_back(ExpectIdent());
      const Type* t = variant_;
      bool untyped = true;
      if (Accept(":")) {
        untyped = false;
        if (Peek("array") && PeekAt(1, "of")) {
          Next();
          Next();
          if (Accept("const")) {
            t = arrayOfConst_;
          } else {
            Type* open = NewType(TK::OpenArray, "open array");
            open->elem = ParseTypeRef();
            t = open;
          }
        } else {
          t = ParseTypeRef();
        }
      }
      if (untyped && mode == Param::Value) Fail("Parameter type expected");
      Param proto;
      proto.mode = mode;
      proto.type = t;
      if (Accept("=")) {
        proto.hasDefault = true;
        proto.def = Immortal(ConstValue(Convert(ParseExpr(), t)));
      }
      for (auto& n : names) {
        Param p = proto;
        p.name = n;
        params.push_back(std::move(p));
      }
    } while (Accept(";"));
    Expect(close);
    return params;
  }

  // procedure/function/constructor/destructor Name[(params)][: Type]
  Routine* ParseHeading(ClassType* owner) {
    Routine* r = NewRoutine();
    bool isFunc = false;
    if (Accept("function")) {
      isFunc = true;
    } else if (Accept("constructor")) {
      r->isConstructor = true;
    } else if (!Accept("procedure") && !Accept("destructor")) {
      Fail("'procedure' or 'function' expected");
    }
    r->name = ExpectIdent();
    r->owner = owner;
    if (Accept("(")) r->sig.params = ParseParamList(")");
    if (isFunc) {
      Expect(":");
      r->sig.result = ParseTypeRef();
    }
    if (r->isConstructor && owner != nullptr) r->sig.result = owner->type;
    return r;
  }

  void SkipDirectives() {
    static constexpr std::string_view kDirectives[] = {
        "overload", "virtual", "override", "abstract", "reintroduce", "dynamic", "stdcall", "register", "cdecl",
        "pascal", "safecall", "static", "inline", "export"};
    for (;;) {
      std::size_t save = pos_;
      Accept(";");
      bool found = false;
      for (auto d : kDirectives) {
        if (Accept(d)) found = true;
      }
      if (!found) {
        pos_ = save;
        return;
      }
    }
  }

  // ---- script routines ----

  // var/const/type sections, and at the top level the routines.
  void ParseDeclarations(bool global) {
    for (;;) {
      if (Accept("var")) {
        ParseVarSection(global);
      } else if (Accept("const")) {
        ParseConstSection();
      } else if (Accept("type")) {
        ParseTypeSection();
      } else if (Peek("procedure") || Peek("function")) {
        if (!global) Fail("Nested routines are not supported");
        ParseRoutine();
      } else {
        return;
      }
    }
  }

  void ParseRoutine() {
    Token at = tok();
    Routine* r = ParseHeading(nullptr);
    Expect(";");
    bool forward = false;
    for (;;) {
      if (Accept("forward")) {
        forward = true;
        Expect(";");
      } else if (Peek("overload") || Peek("stdcall") || Peek("register") || Peek("cdecl") || Peek("inline")) {
        Next();
        Expect(";");
      } else {
        break;
      }
    }
    auto existing = out_.scriptRoutines.find(r->name);
    if (existing != out_.scriptRoutines.end()) {
      Routine* prev = existing->second;
      if (prev->defined || forward) Fail(fmt::format("Duplicate identifier '{}'", r->name), at);
      if (!r->sig.params.empty() || r->sig.result != nullptr) {
        if (!SameSignature(prev->sig, r->sig)) Fail(fmt::format("Declaration of '{}' differs from its forward declaration", r->name), at);
      }
      r = prev;
    } else {
      out_.scriptRoutines[r->name] = r;
      declaredAt_[r] = at;
      nameAt_ = at;
      Declare(r->name, RoutineSymbol(r));
    }
    if (forward) return;
    r->defined = true;
    BeginRoutine(r);
    ParseDeclarations(false);
    const Stmt* body = ParseCompound();
    if (!localInits_.empty()) {
      auto* b = S<BlockS>();
      b->body = localInits_;
      b->body.push_back(body);
      body = b;
    }
    r->body = body;
    Expect(";");
    EndRoutine(r);
  }

  static bool SameSignature(const Signature& a, const Signature& b) {
    if (a.params.size() != b.params.size() || a.result != b.result) return false;
    for (std::size_t i = 0; i < a.params.size(); ++i) {
      if (a.params[i].type != b.params[i].type || a.params[i].mode != b.params[i].mode) return false;
    }
    return true;
  }

  void BeginRoutine(Routine* r) {
    routine_ = r;
    localInits_.clear();
    r->frameSize = 0;
    r->slotTypes.clear();
    scopes_.emplace_back();
    for (const Param& p : r->sig.params) {
      Symbol s;
      s.kind = Sk::Var;
      s.type = p.type;
      s.link = p.mode == Param::Var || p.mode == Param::Out;
      r->slotTypes.push_back(p.type);
      s.slot = r->frameSize++;
      Declare(p.name, s);
    }
    if (r->sig.result != nullptr) {
      Symbol s;
      s.kind = Sk::Var;
      s.type = r->sig.result;
      s.slot = NewLocal(r->sig.result);
      r->resultSlot = s.slot;
      Declare("Result", s);
    }
  }

  void EndRoutine(Routine*) {
    scopes_.pop_back();
    routine_ = nullptr;
    withs_.clear();
    localInits_.clear();
  }

  // ---- statements ----

  const Stmt* ParseCompound() {
    Expect("begin");
    auto* b = S<BlockS>();
    ParseStatementList(b->body, {"end"});
    Expect("end");
    return b;
  }

  void ParseStatementList(std::vector<const Stmt*>& into, std::initializer_list<std::string_view> ends) {
    for (;;) {
      bool atEnd = false;
      for (auto e : ends) atEnd = atEnd || Peek(e);
      if (atEnd || AtEnd()) return;
      if (const Stmt* s = ParseStatement()) into.push_back(s);
      bool more = Accept(";");
      atEnd = false;
      for (auto e : ends) atEnd = atEnd || Peek(e);
      if (!more && !atEnd) Fail("';' expected");
    }
  }

  const Stmt* ParseStatement() {
    Nest nest(*this);
    if (Peek(";") || Peek("end") || Peek("until") || Peek("except") || Peek("finally") || Peek("else")) return nullptr;
    if (Peek("begin")) return ParseCompound();
    if (Accept("if")) {
      auto* s = S<IfS>();
      s->cond = Convert(ParseExpr(), boolean_);
      Expect("then");
      s->then = ParseStatement();
      if (Accept("else")) s->otherwise = ParseStatement();
      return s;
    }
    if (Accept("while")) {
      auto* s = S<WhileS>();
      s->cond = Convert(ParseExpr(), boolean_);
      Expect("do");
      ++loops_;
      s->body = ParseStatement();
      --loops_;
      return s;
    }
    if (Accept("repeat")) {
      auto* s = S<RepeatS>();
      auto* b = S<BlockS>();
      ++loops_;
      ParseStatementList(b->body, {"until"});
      --loops_;
      Expect("until");
      s->body = b;
      s->cond = Convert(ParseExpr(), boolean_);
      return s;
    }
    if (Accept("for")) return ParseFor();
    if (Accept("case")) return ParseCase();
    if (Accept("try")) return ParseTry();
    if (Accept("raise")) {
      auto* s = S<RaiseS>();
      if (!Peek(";") && !Peek("end") && !Peek("else")) {
        const Expr* e = ParseExpr();
        if (e->type->kind != TK::Class && !e->type->IsStringy() && e->type->kind != TK::Variant)
          Fail("Exception object expected");
        s->e = e;
      }
      return s;
    }
    if (Accept("with")) return ParseWith();
    if (Peek("goto") || Peek("label")) Fail("goto is not supported");
    return ParseSimpleStatement();
  }

  const Stmt* ParseFor() {
    Token at = tok();
    Designator d = ParseDesignator();
    if (d.expr == nullptr || !d.expr->IsLValue() || !d.expr->type->IsOrdinal()) Fail("Ordinal variable expected", at);
    auto* s = S<ForS>();
    s->var = d.expr;
    if (const auto* local = dynamic_cast<const LocalE*>(d.expr)) s->localSlot = local->slot;
    s->vtype = d.expr->type->kind == TK::Char ? VType::Char : d.expr->type->kind == TK::Boolean ? VType::Boolean : VType::Integer;
    Expect(":=");
    s->from = Convert(ParseExpr(), d.expr->type);
    if (Accept("downto")) s->down = true;
    else Expect("to");
    s->to = Convert(ParseExpr(), d.expr->type);
    Expect("do");
    ++loops_;
    s->body = ParseStatement();
    --loops_;
    return s;
  }

  const Stmt* ParseCase() {
    auto* s = S<CaseS>();
    const Expr* sel = ParseExpr();
    if (sel->type->kind == TK::Variant) sel = Convert(sel, string_);
    s->byString = sel->type->kind == TK::String;
    if (!s->byString && !sel->type->IsOrdinal()) Fail("Ordinal or string expression expected");
    s->selector = sel;
    Expect("of");
    while (!Peek("end") && !Peek("else") && !AtEnd()) {
      CaseS::Branch b;
      do {
        const Expr* lo = ParseSimple();
        const Expr* hi = lo;
        if (Accept("..")) hi = ParseSimple();
        const Type* want = s->byString ? string_ : sel->type;
        Value a = ConstValue(Convert(lo, want)), z = ConstValue(Convert(hi, want));
        if (s->byString) {
          a = Immortal(Value::Str(a.AsString()));
          z = Immortal(Value::Str(z.AsString()));
        }
        b.labels.emplace_back(std::move(a), std::move(z));
      } while (Accept(","));
      Expect(":");
      b.body = ParseStatement();
      s->branches.push_back(std::move(b));
      if (!Accept(";")) break;
    }
    if (Accept("else")) {
      auto* e = S<BlockS>();
      ParseStatementList(e->body, {"end"});
      s->otherwise = e;
    }
    Expect("end");
    return s;
  }

  const Stmt* ParseTry() {
    auto* body = S<BlockS>();
    ParseStatementList(body->body, {"except", "finally"});
    if (Accept("finally")) {
      auto* s = S<TryFinallyS>();
      s->body = body;
      auto* f = S<BlockS>();
      ParseStatementList(f->body, {"end"});
      Expect("end");
      s->fin = f;
      return s;
    }
    Expect("except");
    auto* s = S<TryExceptS>();
    s->body = body;
    if (Peek("on") && (PeekAt(2, ":") || PeekAt(2, "do"))) {
      ParseOnHandlers(*s);
      return s;
    }
    auto* h = S<BlockS>();
    ParseStatementList(h->body, {"end"});
    Expect("end");
    s->handler = h;
    return s;
  }

  // on E: EClass do Statement; ... [else Statements] end
  void ParseOnHandlers(TryExceptS& s) {
    while (Accept("on")) {
      TryExceptS::Handler h;
      Token name;
      if (PeekAt(1, ":")) {
        name = tok();
        ExpectIdent();
        Expect(":");
      }
      Token at = tok();
      const Type* t = ParseTypeRef();
      if (t->kind != TK::Class) Fail("Exception class expected", at);
      h.cls = t->cls;
      Expect("do");
      scopes_.emplace_back();
      if (!name.text.empty()) {
        Symbol v;
        v.kind = Sk::Var;
        v.type = t;
        v.slot = NewLocal(t);
        h.slot = v.slot;
        nameAt_ = name;
        Declare(name.text, v);
      }
      h.body = ParseStatement();
      scopes_.pop_back();
      s.handlers.push_back(h);
      if (!Accept(";") && !Peek("end") && !Peek("else")) Fail("';' expected");
    }
    if (Accept("else")) {
      auto* o = S<BlockS>();
      ParseStatementList(o->body, {"end"});
      s.otherwise = o;
    }
    Expect("end");
    // Errors of the library and the run-time carry no object; an `on` list
    // sees them as instances of this class.
    s.exceptionClass = FindClass("Exception");
  }

  const Stmt* ParseWith() {
    std::size_t before = withs_.size();
    std::vector<const Stmt*> setups;
    do {
      Token at = tok();
      Designator d = ParseDesignator();
      const Expr* e = FinishRead(d, at);
      auto* w = S<WithS>();
      if (e->type->kind == TK::Record) {
        w->link = e->IsLValue();
        if (!w->link) Fail("Record variable expected", at);
      } else if (e->type->kind != TK::Class) {
        Fail("Record or object expected", at);
      }
      w->target = e;
      w->slot = NewLocal(w->link ? pointer_ : e->type);
      withs_.push_back({w->slot, e->type, w->link});
      setups.push_back(w);
    } while (Accept(","));
    Expect("do");
    const Stmt* body = ParseStatement();
    withs_.resize(before);
    // Nest the targets: with a, b do S == with a do with b do S.
    for (auto it = setups.rbegin(); it != setups.rend(); ++it) {
      auto* w = const_cast<WithS*>(static_cast<const WithS*>(*it));
      w->body = body;
      body = w;
    }
    return body;
  }

  const Stmt* ParseSimpleStatement() {
    Token at = tok();
    if (tok().kind == Tk::Ident) {
      if (const Symbol* s = LookupPlain(tok().text); s && s->kind == Sk::Intrinsic) {
        if (const Stmt* st = ParseIntrinsicStatement(s->intrinsic)) return st;
      }
    }
    Designator d = ParseDesignator();
    if (Accept(":=")) return MakeAssign(d, ParseExpr(), at);
    if (d.routine != nullptr) return S<ExprS>(MakeCall(d.routine, {}, d.self, at));
    if (d.expr != nullptr && (dynamic_cast<const CallE*>(d.expr) || dynamic_cast<const NewObjectE*>(d.expr) ||
                              dynamic_cast<const IndirectCallE*>(d.expr) || dynamic_cast<const IntrinsicE*>(d.expr)))
      return S<ExprS>(d.expr);
    Fail("Statement expected", at);
  }

  // A name outside any with-target.
  const Symbol* LookupPlain(std::string_view name) {
    for (auto it = withs_.rbegin(); it != withs_.rend(); ++it) {
      if (WithHas(*it, name)) return nullptr;
    }
    return Lookup(name);
  }

  bool WithHas(const WithEntry& w, std::string_view name) const {
    if (w.type->kind == TK::Record) {
      for (const Field& f : w.type->fields) {
        if (EqualsNoCase(f.name, name)) return true;
      }
      return false;
    }
    return w.type->cls->FindMethod(name) != nullptr || w.type->cls->FindProperty(name) != nullptr;
  }

  const Stmt* MakeAssign(const Designator& d, const Expr* value, const Token& at) {
    if (d.prop != nullptr) {
      if (d.propIndex.size() != d.prop->indexParams.size()) Fail(fmt::format("Property '{}' needs an index", d.prop->name), at);
      if (d.prop->writer == nullptr) Fail(fmt::format("Property '{}' is read-only", d.prop->name), at);
      return S<PropSetS>(d.obj, d.prop, d.propIndex, Convert(value, d.prop->type));
    }
    if (d.strBase != nullptr) {
      if (!d.strBase->IsLValue()) Fail("Variable expected", at);
      return S<StrCharAssignS>(d.strBase, d.strIndex, Convert(value, char_));
    }
    const Expr* target = d.expr;
    if (d.routine != nullptr && routine_ != nullptr && d.routine == routine_ && routine_->resultSlot >= 0)
      target = E<LocalE>(routine_->sig.result, routine_->resultSlot);
    if (target == nullptr || !target->IsLValue()) Fail("Left side cannot be assigned to", at);
    const Type* t = target->type;
    if (t->kind == TK::String) {
      if (const auto* c = dynamic_cast<const ConcatE*>(value); c != nullptr && SameStorage(c->parts[0], target)) {
        std::vector<const Expr*> rest(c->parts.begin() + 1, c->parts.end());
        return S<AppendS>(target, std::move(rest));
      }
    }
    const Expr* v = Convert(value, t);
    if (const auto* local = dynamic_cast<const LocalE*>(target); local != nullptr && t->IsOrdinal())
      return S<AssignIntLocalS>(local->slot, v, WrapOf(t));
    return S<AssignS>(target, v, NeedsDeepCopy(t));
  }

  static bool SameStorage(const Expr* a, const Expr* b) {
    if (auto* x = dynamic_cast<const LocalE*>(a)) {
      auto* y = dynamic_cast<const LocalE*>(b);
      return y && x->slot == y->slot;
    }
    if (auto* x = dynamic_cast<const GlobalE*>(a)) {
      auto* y = dynamic_cast<const GlobalE*>(b);
      return y && x->slot == y->slot;
    }
    if (auto* x = dynamic_cast<const LinkE*>(a)) {
      auto* y = dynamic_cast<const LinkE*>(b);
      return y && x->slot == y->slot;
    }
    return false;
  }

  static bool NeedsDeepCopy(const Type* t) { return t->kind == TK::Record || t->kind == TK::Array; }

  std::vector<const Expr*> ParseArgs() {
    std::vector<const Expr*> args;
    if (Accept("(")) {
      if (!Accept(")")) {
        do {
          args.push_back(ParseExpr());
        } while (Accept(","));
        Expect(")");
      }
    }
    return args;
  }

  const Expr* Lvalue(const Expr* e, const Token& at) {
    if (e == nullptr || !e->IsLValue()) Fail("Variable expected", at);
    return e;
  }

  const Stmt* ParseIntrinsicStatement(int id) {
    Token at = tok();
    switch (id) {
      case kExit: {
        Next();
        if (Accept("(")) {
          if (routine_ == nullptr || routine_->resultSlot < 0) Fail("Exit with a value needs a function", at);
          const Expr* v = ParseExpr();
          Expect(")");
          auto* b = S<BlockS>();
          Designator d;
          d.expr = E<LocalE>(routine_->sig.result, routine_->resultSlot);
          b->body.push_back(MakeAssign(d, v, at));
          b->body.push_back(S<FlowS>(Flow::Exit));
          return b;
        }
        return S<FlowS>(Flow::Exit);
      }
      case kBreak:
      case kContinue:
        Next();
        if (loops_ == 0) Fail(fmt::format("{} outside a loop", id == kBreak ? "Break" : "Continue"), at);
        return S<FlowS>(id == kBreak ? Flow::Break : Flow::Continue);
      case kInc:
      case kDec: {
        Next();
        Expect("(");
        const Expr* target = Lvalue(ParseDesignatorExpr(), at);
        if (!target->type->IsOrdinal()) Fail("Ordinal variable expected", at);
        std::vector<const Expr*> args;
        if (Accept(",")) args.push_back(Convert(ParseExpr(), int64_));
        Expect(")");
        return S<IntrinsicS>(id == kInc ? StrOp::Inc : StrOp::Dec, target, std::move(args), WrapFor(target->type));
      }
      case kSetLength: {
        Next();
        Expect("(");
        const Expr* target = Lvalue(ParseDesignatorExpr(), at);
        Expect(",");
        const Expr* n = Convert(ParseExpr(), int64_);
        if (Accept(",")) Fail("Multi-dimensional SetLength is not supported", at);
        Expect(")");
        auto* s = S<IntrinsicS>(StrOp::SetLength, target, std::vector<const Expr*>{n});
        if (target->type->kind == TK::DynArray) s->elemType = target->type->elem;
        else if (target->type->kind != TK::String) Fail("String or dynamic array expected", at);
        return s;
      }
      case kDelete: {
        Next();
        Expect("(");
        const Expr* target = Lvalue(ParseDesignatorExpr(), at);
        if (target->type->kind != TK::String) Fail("String variable expected", at);
        Expect(",");
        const Expr* i = Convert(ParseExpr(), int64_);
        Expect(",");
        const Expr* n = Convert(ParseExpr(), int64_);
        Expect(")");
        return S<IntrinsicS>(StrOp::Delete, target, std::vector<const Expr*>{i, n});
      }
      case kInsert: {
        Next();
        Expect("(");
        const Expr* src = Convert(ParseExpr(), string_);
        Expect(",");
        const Expr* target = Lvalue(ParseDesignatorExpr(), at);
        if (target->type->kind != TK::String) Fail("String variable expected", at);
        Expect(",");
        const Expr* i = Convert(ParseExpr(), int64_);
        Expect(")");
        return S<IntrinsicS>(StrOp::Insert, target, std::vector<const Expr*>{src, i});
      }
      case kInclude:
      case kExclude: {
        Next();
        Expect("(");
        const Expr* target = Lvalue(ParseDesignatorExpr(), at);
        if (target->type->kind != TK::Set) Fail("Set variable expected", at);
        Expect(",");
        const Expr* e = Convert(ParseExpr(), target->type->elem);
        Expect(")");
        return S<IntrinsicS>(id == kInclude ? StrOp::Include : StrOp::Exclude, target, std::vector<const Expr*>{e});
      }
      default:
        return nullptr;
    }
  }

  static Wrap WrapFor(const Type* t) { return t->kind == TK::Integer ? WrapOf(t) : Wrap::S64; }

  const Expr* ParseDesignatorExpr() {
    Token at = tok();
    Designator d = ParseDesignator();
    if (d.prop != nullptr || d.strBase != nullptr) Fail("Variable expected", at);
    return d.expr;
  }

  // ---- expressions ----

  struct OpWord {
    std::string_view word;
    Op op;
  };
  // Pascal's three binary levels, loosest first: relational, adding, multiplying.
  static constexpr OpWord kRelational[] = {{"=", Op::Eq}, {"<>", Op::Ne}, {"<", Op::Lt}, {"<=", Op::Le},
                                           {">", Op::Gt}, {">=", Op::Ge}, {"in", Op::In}};
  static constexpr OpWord kAdding[] = {{"+", Op::Add}, {"-", Op::Sub}, {"or", Op::Or}, {"xor", Op::Xor}};
  static constexpr OpWord kMultiplying[] = {{"*", Op::Mul}, {"/", Op::Div}, {"div", Op::IDiv}, {"mod", Op::Mod},
                                            {"and", Op::And}, {"shl", Op::Shl}, {"shr", Op::Shr}};

  const Expr* ParseExpr() { return ParseLevel(0); }

  const Expr* ClassTest(const Expr* obj) {
    Token at = tok();
    bool cast = Peek("as");
    Next();
    std::string name = ExpectIdent();
    const ClassType* cls = FindClass(name);
    if (cls == nullptr) Fail(fmt::format("Class expected, '{}' found", name), at);
    if (obj->type->kind != TK::Class) Fail("Object expected", at);
    return E<ClassTestE>(cast ? cls->type : boolean_, obj, cls, cast);
  }
  const Expr* ParseSimple() { return ParseLevel(1); }

  const Expr* ParseLevel(int level) {
    Nest nest(*this);
    static constexpr std::span<const OpWord> kLevels[] = {kRelational, kAdding, kMultiplying};
    auto operand = [&] { return level == 2 ? ParseFactor() : ParseLevel(level + 1); };
    const Expr* l = operand();
    for (;;) {
      const OpWord* hit = nullptr;
      for (const OpWord& w : kLevels[level]) {
        if (Peek(w.word)) {
          hit = &w;
          break;
        }
      }
      if (hit == nullptr) {
        if (level == 0 && (Peek("is") || Peek("as"))) {
          l = ClassTest(l);
          continue;
        }
        return l;
      }
      Token at = tok();
      Next();
      l = Binary(hit->op, l, operand(), at);
    }
  }

  const Expr* ParseFactor() {
    Nest nest(*this);
    const Token& t = tok();
    Token at = t;
    switch (t.kind) {
      case Tk::Int: {
        std::int64_t v = t.ival;
        Next();
        return Const(v >= INT32_MIN && v <= INT32_MAX ? integer_ : int64_, Value::Int(v));
      }
      case Tk::Real: {
        double v = t.rval;
        Next();
        return Const(real_, Value::Real(v));
      }
      case Tk::Str: {
        std::string s = t.text;
        Next();
        if (s.size() == 1) return Const(char_, Value::Char(static_cast<unsigned char>(s[0])));
        return Const(string_, Value::Str(std::move(s)));
      }
      case Tk::End: Fail("Unexpected end of the script");
      default: break;
    }
    if (Accept("(")) {
      const Expr* e = ParseExpr();
      Expect(")");
      return PostfixOnValue(e);
    }
    if (Accept("not")) {
      const Expr* e = ParseFactor();
      if (e->type->kind == TK::Variant) e = Convert(e, boolean_);
      if (e->type->kind == TK::Boolean) return Fold(E<NotE>(boolean_, e, Wrap::None));
      if (e->type->kind == TK::Integer) return Fold(E<NotE>(e->type, e, WrapOf(e->type)));
      Fail("Boolean or integer expected", at);
    }
    if (Accept("-")) {
      const Expr* e = ParseFactor();
      if (e->type->kind == TK::Variant) return E<VariantBinE>(variant_, Op::Sub, Const(integer_, Value::Int(0)), e);
      if (e->type->kind == TK::Real) return Fold(E<NegE>(real_, e, Wrap::None));
      if (e->type->kind == TK::Integer) {
        const Type* rt = e->type->bits == 64 ? int64_ : (e->type->isSigned ? integer_ : int64_);
        // -2147483648 is a 32-bit constant, not a wrapped one.
        if (e->IsConst() && e->type == int64_ && -ConstValue(e).AsInt() == INT32_MIN) return Const(integer_, Value::Int(INT32_MIN));
        return Fold(E<NegE>(rt, e, WrapOf(rt)));
      }
      Fail("Number expected", at);
    }
    if (Accept("+")) return ParseFactor();
    if (Accept("@")) {
      Designator d = ParseDesignator();
      if (d.routine == nullptr || d.self != nullptr) Fail("Routine expected", at);
      Type* pt = NewType(TK::Proc, "");
      pt->sig = std::make_shared<Signature>(d.routine->sig);
      return Const(pt, Value::Proc(d.routine));
    }
    if (Accept("nil")) return Const(nil_, Value::Nil());
    if (Peek("[")) return ParseSetLiteral();
    Designator d = ParseDesignator();
    return FinishRead(d, at);
  }

  const Expr* ParseSetLiteral() {
    Expect("[");
    std::vector<std::pair<const Expr*, const Expr*>> ranges;
    std::vector<const Expr*> items;
    const Type* elem = nullptr;
    bool ordinal = true;
    if (!Peek("]")) {
      do {
        const Expr* lo = ParseExpr();
        const Expr* hi = nullptr;
        if (Accept("..")) hi = ParseExpr();
        items.push_back(lo);
        if (!lo->type->IsOrdinal() || hi != nullptr) {
          if (!lo->type->IsOrdinal()) ordinal = false;
        }
        if (elem == nullptr) elem = lo->type;
        ranges.emplace_back(lo, hi);
      } while (Accept(","));
    }
    Expect("]");
    bool anyRange = false;
    for (auto& r : ranges) anyRange = anyRange || r.second != nullptr;
    if (!ordinal || (!anyRange && !ranges.empty() && ElementsDiffer(items))) {
      // An open array literal: [1, 'a', x].
      if (anyRange) Fail("Ordinal expected in a set");
      return E<ArrayLitE>(arrayOfConst_, std::move(items));
    }
    Type* st = anySet_;
    if (elem != nullptr && elem->kind != TK::Integer) {
      st = NewType(TK::Set, "");
      st->elem = elem;
    }
    // Not folded yet: as an open array argument the items must stay apart.
    return E<SetLitE>(st, std::move(ranges));
  }

  static bool ElementsDiffer(const std::vector<const Expr*>& items) {
    for (const Expr* e : items) {
      if (e->type->kind != items[0]->type->kind) return true;
    }
    return false;
  }

  const Expr* PostfixOnValue(const Expr* e) {
    Designator d;
    d.expr = e;
    ParsePostfix(d);
    return FinishRead(d, tok());
  }

  // Turns a designator into a value to read.
  const Expr* FinishRead(Designator& d, const Token& at) {
    if (d.prop != nullptr) {
      if (d.propIndex.size() != d.prop->indexParams.size()) Fail(fmt::format("Property '{}' needs an index", d.prop->name), at);
      if (d.prop->reader == nullptr) Fail(fmt::format("Property '{}' is write-only", d.prop->name), at);
      return E<PropGetE>(d.prop->type, d.obj, d.prop, d.propIndex);
    }
    if (d.strBase != nullptr) return E<StrIndexE>(char_, d.strBase, d.strIndex);
    if (d.routine != nullptr) return MakeCall(d.routine, {}, d.self, at);
    if (d.isClassRef) Fail("Class reference used as a value", at);
    if (d.expr == nullptr) Fail("Expression expected", at);
    return d.expr;
  }

  Designator ParseDesignator() {
    Token at = tok();
    if (tok().kind != Tk::Ident || tok().keyword) {
      if (Peek("inherited")) Fail("'inherited' is not supported");
      Fail("Identifier expected");
    }
    std::string name = tok().text;
    Next();
    Designator d;
    // Names of with-targets come first, innermost first.
    for (auto it = withs_.rbegin(); it != withs_.rend(); ++it) {
      if (!WithHas(*it, name)) continue;
      const Expr* base = it->link ? static_cast<const Expr*>(E<LinkE>(it->type, it->slot))
                                  : static_cast<const Expr*>(E<LocalE>(it->type, it->slot));
      Member(d, base, name, at);
      ParsePostfix(d);
      return d;
    }
    const Symbol* s = Lookup(name);
    if (s == nullptr) Fail(fmt::format("Unknown identifier '{}'", name), at);
    switch (s->kind) {
      case Sk::Const:
        d.expr = Const(s->type, s->value);
        break;
      case Sk::Var:
        if (s->global) d.expr = E<GlobalE>(s->type, s->slot);
        else if (s->link) d.expr = E<LinkE>(s->type, s->slot);
        else d.expr = E<LocalE>(s->type, s->slot);
        break;
      case Sk::Routine:
        if (Peek("(")) {
          auto args = ParseArgs();
          d.expr = MakeCall(s->routine, std::move(args), nullptr, at);
        } else {
          d.routine = s->routine;
        }
        break;
      case Sk::Type:
        if (Peek("(")) {
          Next();
          const Expr* e = ParseExpr();
          Expect(")");
          d.expr = Typecast(e, s->type, at);
        } else if (s->type->kind == TK::Class) {
          d.isClassRef = true;
          d.classRef = s->type->cls;
        } else {
          Fail("Type used as a value", at);
        }
        break;
      case Sk::Intrinsic:
        d.expr = ParseIntrinsicCall(s->intrinsic, at);
        break;
    }
    ParsePostfix(d);
    return d;
  }

  void ParsePostfix(Designator& d) {
    for (;;) {
      Token at = tok();
      if (Accept(".")) {
        std::string member = ExpectIdent();
        if (d.isClassRef) {
          Routine* ctor = d.classRef->FindMethod(member);
          if (ctor == nullptr || !ctor->isConstructor) Fail(fmt::format("Constructor expected, '{}' found", member), at);
          auto args = ParseArgs();
          const ClassType* cls = d.classRef;
          d = Designator();
          d.expr = E<NewObjectE>(cls->type, cls, ctor, ConvertArgs(ctor, std::move(args), at));
          continue;
        }
        const Expr* base = FinishRead(d, at);
        d = Designator();
        Member(d, base, member, at);
        continue;
      }
      if (Peek("[")) {
        Next();
        std::vector<const Expr*> idx;
        do {
          idx.push_back(ParseExpr());
        } while (Accept(","));
        Expect("]");
        if (d.prop != nullptr && !d.prop->indexParams.empty() && d.propIndex.empty()) {
          d.propIndex = ConvertIndex(d.prop, idx, at);
          continue;
        }
        const Expr* base = FinishRead(d, at);
        d = Designator();
        for (std::size_t k = 0; k < idx.size(); ++k) {
          const Type* bt = base->type;
          if (bt->kind == TK::Class) {
            const Property* p = bt->cls->FindDefault();
            if (p == nullptr) Fail("Class has no default property", at);
            std::vector<const Expr*> rest(idx.begin() + static_cast<std::ptrdiff_t>(k), idx.end());
            d.obj = base;
            d.prop = p;
            d.propIndex = ConvertIndex(p, rest, at);
            base = nullptr;
            break;
          }
          if (bt->kind == TK::String || bt->kind == TK::Variant) {
            if (k + 1 != idx.size()) Fail("Too many indexes", at);
            d.strBase = bt->kind == TK::Variant ? Convert(base, string_) : base;
            d.strIndex = Convert(idx[k], int64_);
            base = nullptr;
            break;
          }
          if (bt->kind != TK::Array && bt->kind != TK::DynArray && bt->kind != TK::OpenArray) Fail("Array type required", at);
          base = E<IndexE>(bt->elem, base, Convert(idx[k], int64_));
        }
        if (base != nullptr) d.expr = base;
        continue;
      }
      if (Peek("(") && d.expr != nullptr && d.expr->type->kind == TK::Proc) {
        auto args = ParseArgs();
        const Signature* sig = d.expr->type->sig.get();
        auto* call = E<IndirectCallE>(sig->result ? sig->result : void_, d.expr, std::vector<const Expr*>{});
        call->args = ConvertArgsSig(*sig, std::move(args), at, "procedure variable");
        d.expr = call;
        continue;
      }
      if (Accept("^")) continue;
      return;
    }
  }

  void Member(Designator& d, const Expr* base, const std::string& name, const Token& at) {
    const Type* t = base->type;
    if (t->kind == TK::Record) {
      for (std::size_t i = 0; i < t->fields.size(); ++i) {
        if (EqualsNoCase(t->fields[i].name, name)) {
          d.expr = E<FieldE>(t->fields[i].type, base, static_cast<int>(i));
          return;
        }
      }
      Fail(fmt::format("Unknown field '{}'", name), at);
    }
    if (t->kind == TK::Class) {
      if (Routine* m = t->cls->FindMethod(name)) {
        if (Peek("(")) {
          auto args = ParseArgs();
          d.expr = MakeCall(m, std::move(args), base, at);
        } else {
          d.routine = m;
          d.self = base;
        }
        return;
      }
      if (const Property* p = t->cls->FindProperty(name)) {
        d.obj = base;
        d.prop = p;
        return;
      }
      Fail(fmt::format("Unknown member '{}' of {}", name, t->cls->name), at);
    }
    Fail("Record or object expected", at);
  }

  std::vector<const Expr*> ConvertIndex(const Property* p, std::vector<const Expr*> idx, const Token& at) {
    if (idx.size() != p->indexParams.size()) Fail("Wrong number of indexes", at);
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = Convert(idx[i], p->indexParams[i].type);
    return idx;
  }

  const Expr* MakeCall(Routine* r, std::vector<const Expr*> args, const Expr* self, const Token& at) {
    if (r->isConstructor && self == nullptr) Fail("Constructor needs a class", at);
    auto converted = ConvertArgs(r, std::move(args), at);
    const Type* rt = r->sig.result ? r->sig.result : void_;
    return E<CallE>(rt, r, std::move(converted), self);
  }

  std::vector<const Expr*> ConvertArgs(const Routine* r, std::vector<const Expr*> args, const Token& at) {
    return ConvertArgsSig(r->sig, std::move(args), at, r->name);
  }

  std::vector<const Expr*> ConvertArgsSig(const Signature& sig, std::vector<const Expr*> args, const Token& at,
                                          const std::string& name) {
    const auto& params = sig.params;
    if (args.size() > params.size()) Fail(fmt::format("Too many arguments for '{}'", name), at);
    for (std::size_t i = args.size(); i < params.size(); ++i) {
      if (!params[i].hasDefault) Fail(fmt::format("Not enough arguments for '{}'", name), at);
      args.push_back(E<ConstE>(params[i].type, params[i].def));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      if (p.mode == Param::Var || p.mode == Param::Out) {
        if (!args[i]->IsLValue()) Fail(fmt::format("Variable required for argument {} of '{}'", i + 1, name), at);
        if (p.type != variant_ && !SameForVar(args[i]->type, p.type))
          Fail(fmt::format("Types of actual and formal var parameters must be identical (argument {} of '{}')", i + 1, name), at);
        continue;
      }
      if (p.type->kind == TK::OpenArray) {
        args[i] = ConvertOpenArray(args[i], p.type, at);
        continue;
      }
      args[i] = Convert(args[i], p.type);
    }
    return args;
  }

  static bool SameForVar(const Type* a, const Type* b) {
    if (a == b) return true;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
      case TK::Integer: return a->bits == b->bits && a->isSigned == b->isSigned;
      case TK::String: case TK::Char: case TK::Real: case TK::Boolean: case TK::Variant: return true;
      case TK::DynArray: return SameForVar(a->elem, b->elem);
      case TK::Class: return a->cls->DerivesFrom(b->cls);
      default: return false;
    }
  }

  // A bracketed literal read as an array of `target` (open or dynamic): the
  // parser cannot tell ['x'] or [True] from a set until it sees where the
  // value goes. Null when `e` is no such literal.
  const Expr* ArrayFromLiteral(const Expr* e, const Type* target, const Token& at) {
    std::vector<const Expr*> items;
    if (const auto* lit = dynamic_cast<const ArrayLitE*>(e)) {
      items = lit->items;
    } else if (const auto* set = dynamic_cast<const SetLitE*>(e)) {
      for (const auto& [lo, hi] : set->ranges) {
        if (hi != nullptr) Fail("Ordinal range in an array argument", at);
        items.push_back(lo);
      }
    } else {
      return nullptr;
    }
    if (!target->anyElem) {
      for (auto& item : items) item = Convert(item, target->elem);
    }
    return E<ArrayLitE>(target, std::move(items));
  }

  const Expr* ConvertOpenArray(const Expr* e, const Type* target, const Token& at) {
    if (const Expr* lit = ArrayFromLiteral(e, target, at)) return lit;
    const Type* t = e->type;
    if ((t->kind == TK::DynArray || t->kind == TK::OpenArray) && (target->anyElem || SameForVar(t->elem, target->elem))) return e;
    if (t->kind == TK::Array && (target->anyElem || SameForVar(t->elem, target->elem))) return E<ConvE>(target, Conv::ZeroBased, e);
    Fail("Incompatible types: array expected", at);
  }

  const Expr* Typecast(const Expr* e, const Type* t, const Token& at) {
    const Type* s = e->type;
    if (s == t) return e;
    if (t->IsOrdinal()) {
      if (s->kind == TK::Variant) return Convert(e, t);
      if (s->IsOrdinal()) {
        if (t->kind == TK::Boolean) return Fold(E<ConvE>(t, Conv::OrdToBool, e));
        return Fold(E<ConvE>(t, Conv::IntWrap, e, t->kind == TK::Integer || t->kind == TK::Char ? WrapOf(t) : Wrap::None));
      }
      if (s->kind == TK::String && t->kind == TK::Char) return Fold(E<ConvE>(t, Conv::ToChar, e));
      if (s->kind == TK::Class || s->kind == TK::Pointer) return E<ConvE>(t, Conv::ToInt, e, WrapOf(t));
    }
    if (t->kind == TK::Real && (s->IsNumeric() || s->kind == TK::Variant)) return Convert(e, t);
    if (t->kind == TK::String && (s->IsStringy() || s->kind == TK::Variant)) return Convert(e, t);
    if (t->kind == TK::Variant) return Convert(e, t);
    if (t->kind == TK::Class && (s->kind == TK::Class || s == nil_)) {
      auto* c = E<ConvE>(t, Conv::Copy, e);
      return c;
    }
    if (t->kind == TK::Pointer) return E<ConvE>(t, Conv::Copy, e);
    Fail(fmt::format("Invalid typecast from {} to {}", TypeName(s), TypeName(t)), at);
  }

  static std::string TypeName(const Type* t) {
    if (!t->name.empty()) return t->name;
    switch (t->kind) {
      case TK::Set: return "set";
      case TK::Array: case TK::DynArray: case TK::OpenArray: return "array";
      case TK::Record: return "record";
      case TK::Enum: return "enumeration";
      case TK::Proc: return "procedure";
      case TK::Void: return "no value";
      default: return "?";
    }
  }

  // Assignment compatibility; inserts the conversion node when one is needed.
  const Expr* Convert(const Expr* e, const Type* t) {
    const Type* s = e->type;
    if (s == t) return e;
    auto mismatch = [&]() -> const Expr* {
      Fail(fmt::format("Incompatible types: '{}' and '{}'", TypeName(t), TypeName(s)));
    };
    if (s->kind == TK::Void) Fail("Expression has no value");
    switch (t->kind) {
      case TK::Integer:
        if (s->kind == TK::Integer) {
          if (s->low >= t->low && s->high <= t->high) return e;
          return Fold(E<ConvE>(t, Conv::IntWrap, e, WrapOf(t)));
        }
        if (s->kind == TK::Variant) return E<ConvE>(t, Conv::ToInt, e, WrapOf(t));
        return mismatch();
      case TK::Enum:
        if (s->kind == TK::Variant) return E<ConvE>(t, Conv::ToInt, e, Wrap::S64);
        if (s->kind == TK::Enum && s->enumNames == t->enumNames) return e;
        return mismatch();
      case TK::Real:
        if (s->kind == TK::Integer) return Fold(E<ConvE>(t, Conv::IntToReal, e));
        if (s->kind == TK::Real) return e;
        if (s->kind == TK::Variant) return E<ConvE>(t, Conv::ToReal, e);
        return mismatch();
      case TK::Boolean:
        if (s->kind == TK::Boolean) return e;
        if (s->kind == TK::Variant) return E<ConvE>(t, Conv::ToBool, e);
        return mismatch();
      case TK::Char:
        if (s->kind == TK::Char) return e;
        if (s->kind == TK::Variant) return E<ConvE>(t, Conv::ToChar, e);
        return mismatch();
      case TK::String:
        if (s->kind == TK::String) return e;
        if (s->kind == TK::Char) return Fold(E<ConvE>(t, Conv::CharToStr, e));
        if (s->kind == TK::Variant) return E<ConvE>(t, Conv::ToStr, e);
        return mismatch();
      case TK::Variant:
        if (s->kind == TK::Set || s->kind == TK::Proc) return mismatch();
        // A Variant never holds a lone character: 'x' in a Variant is text.
        if (s->kind == TK::Char) return Fold(E<ConvE>(string_, Conv::CharToStr, e));
        return e;
      case TK::Set:
        if (s->kind == TK::Set && (s == anySet_ || t->elem == nullptr || s->elem == t->elem || s->elem->kind == t->elem->kind))
          return Fold(e);
        return mismatch();
      case TK::Array:
      case TK::Record:
        if (s->kind == t->kind && s->kind == TK::Array && s->low == t->low && s->high == t->high && SameForVar(s->elem, t->elem)) return e;
        return mismatch();
      case TK::DynArray:
      case TK::OpenArray:
        if (s == nil_) return Const(t, DefaultValue(t));
        if (const Expr* lit = ArrayFromLiteral(e, t, tok())) return lit;
        if ((s->kind == TK::DynArray || s->kind == TK::OpenArray) && (t->anyElem || SameForVar(s->elem, t->elem))) return e;
        return mismatch();
      case TK::Class:
        if (s == nil_) return e;
        if (s->kind == TK::Class && s->cls->DerivesFrom(t->cls)) return e;
        if (s->kind == TK::Variant) return e;
        return mismatch();
      case TK::Interface:
        if (s == nil_ || s->kind == TK::Class || s->kind == TK::Interface) return e;
        return mismatch();
      case TK::Pointer:
        if (s->kind == TK::Pointer || s->kind == TK::Class || s->kind == TK::Interface) return e;
        return mismatch();
      case TK::Proc:
        if (s == nil_) return Const(t, Value::Proc(nullptr));
        if (s->kind == TK::Proc && s->sig && t->sig && s->sig->params.size() == t->sig->params.size() &&
            (s->sig->result == nullptr) == (t->sig->result == nullptr))
          return e;
        return mismatch();
      case TK::Void:
        return mismatch();
    }
    return mismatch();
  }

  IntOperand Operand(const Expr* e) {
    IntOperand o;
    o.e = e;
    if (const auto* local = dynamic_cast<const LocalE*>(e)) {
      o.kind = IntOperand::Local;
      o.slot = local->slot;
    } else if (e->IsConst()) {
      o.kind = IntOperand::Constant;
      o.k = static_cast<const ConstE*>(e)->v.i();
    }
    return o;
  }

  template <Op op>
  const Expr* IntBinFor(const Type* t, Wrap w, const Expr* l, const Expr* r) {
    switch (w) {
      case Wrap::S32: return E<IntBinT<op, Wrap::S32>>(t, Operand(l), Operand(r));
      case Wrap::U32: return E<IntBinT<op, Wrap::U32>>(t, Operand(l), Operand(r));
      case Wrap::S64: return E<IntBinT<op, Wrap::S64>>(t, Operand(l), Operand(r));
      default: return E<IntBinE>(t, op, w, l, r);
    }
  }

  // Integer operations on integer-kind operands get the specialised nodes.
  const Expr* IntBin(const Type* t, Op op, const Expr* l, const Expr* r) {
    Wrap w = WrapOf(t);
    if (l->IsConst() && r->IsConst()) return Fold(E<IntBinE>(t, op, w, l, r));
    switch (op) {
      case Op::Add: return IntBinFor<Op::Add>(t, w, l, r);
      case Op::Sub: return IntBinFor<Op::Sub>(t, w, l, r);
      case Op::Mul: return IntBinFor<Op::Mul>(t, w, l, r);
      case Op::And: return IntBinFor<Op::And>(t, w, l, r);
      case Op::Or: return IntBinFor<Op::Or>(t, w, l, r);
      case Op::Xor: return IntBinFor<Op::Xor>(t, w, l, r);
      case Op::Shl: return IntBinFor<Op::Shl>(t, w, l, r);
      case Op::Shr: return IntBinFor<Op::Shr>(t, w, l, r);
      case Op::IDiv: return IntBinFor<Op::IDiv>(t, w, l, r);
      case Op::Mod: return IntBinFor<Op::Mod>(t, w, l, r);
      default: return E<IntBinE>(t, op, w, l, r);
    }
  }

  const Expr* CmpInt(Op op, const Expr* l, const Expr* r) {
    if (l->IsConst() && r->IsConst()) return Fold(E<CmpE>(boolean_, op, CmpMode::Int, l, r));
    switch (op) {
      case Op::Eq: return E<CmpIntT<Op::Eq>>(boolean_, Operand(l), Operand(r));
      case Op::Ne: return E<CmpIntT<Op::Ne>>(boolean_, Operand(l), Operand(r));
      case Op::Lt: return E<CmpIntT<Op::Lt>>(boolean_, Operand(l), Operand(r));
      case Op::Le: return E<CmpIntT<Op::Le>>(boolean_, Operand(l), Operand(r));
      case Op::Gt: return E<CmpIntT<Op::Gt>>(boolean_, Operand(l), Operand(r));
      default: return E<CmpIntT<Op::Ge>>(boolean_, Operand(l), Operand(r));
    }
  }

  const Type* IntResult(const Type* a, const Type* b) {
    if (a->bits == 64 || b->bits == 64) return int64_;
    bool ua = !a->isSigned && a->bits == 32, ub = !b->isSigned && b->bits == 32;
    if (ua && ub) return cardinal_;
    if (ua || ub) return int64_;
    return integer_;
  }

  const Expr* Binary(Op op, const Expr* l, const Expr* r, const Token& at) {
    const Type* a = l->type;
    const Type* b = r->type;
    auto bad = [&]() -> const Expr* { Fail(fmt::format("Operator not applicable to '{}' and '{}'", TypeName(a), TypeName(b)), at); };
    bool cmp = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
    if (op == Op::In) {
      if (b->kind != TK::Set) return bad();
      if (a->kind == TK::Variant) l = Convert(l, integer_);
      else if (!a->IsOrdinal()) return bad();
      return Fold(E<InE>(boolean_, l, Fold(r)));
    }
    if (a->kind == TK::Void || b->kind == TK::Void) return bad();
    if (a->kind == TK::Variant || b->kind == TK::Variant) {
      auto ok = [](const Type* t) { return t->IsOrdinal() || t->IsNumeric() || t->IsStringy() || t->kind == TK::Variant; };
      if (!ok(a) || !ok(b)) return bad();
      if (cmp) return E<CmpE>(boolean_, op, CmpMode::Variant, l, r);
      return E<VariantBinE>(variant_, op, l, r);
    }
    if (cmp) {
      if (a->kind == TK::Set && b->kind == TK::Set) return Fold(E<CmpE>(boolean_, op, CmpMode::Set, Fold(l), Fold(r)));
      if (a->IsStringy() && b->IsStringy()) {
        if (a->kind == TK::Char && b->kind == TK::Char) return CmpInt(op, l, r);
        return Fold(E<CmpE>(boolean_, op, CmpMode::Str, l, r));
      }
      if (a->IsNumeric() && b->IsNumeric()) {
        if (a->kind == TK::Real || b->kind == TK::Real) return Fold(E<CmpE>(boolean_, op, CmpMode::Real, l, r));
        return CmpInt(op, l, r);
      }
      if (a->IsOrdinal() && b->IsOrdinal() && a->kind == b->kind) return CmpInt(op, l, r);
      bool refA = a->kind == TK::Class || a->kind == TK::Pointer || a->kind == TK::Interface || a->kind == TK::Proc || a->kind == TK::DynArray;
      bool refB = b->kind == TK::Class || b->kind == TK::Pointer || b->kind == TK::Interface || b->kind == TK::Proc || b->kind == TK::DynArray;
      if (refA && refB && (op == Op::Eq || op == Op::Ne)) {
        if (a == nil_ && b->kind != TK::Class && b->kind != TK::Interface) l = Convert(l, b);
        if (b == nil_ && a->kind != TK::Class && a->kind != TK::Interface) r = Convert(r, a);
        return E<CmpE>(boolean_, op, CmpMode::Ref, l, r);
      }
      return bad();
    }
    switch (op) {
      case Op::Add:
        if (a->IsStringy() && b->IsStringy()) {
          std::vector<const Expr*> parts;
          auto add = [&](const Expr* x) {
            if (const auto* c = dynamic_cast<const ConcatE*>(x)) parts.insert(parts.end(), c->parts.begin(), c->parts.end());
            else parts.push_back(x);
          };
          add(l);
          add(r);
          return Fold(E<ConcatE>(string_, std::move(parts)));
        }
        if (a->kind == TK::Set && b->kind == TK::Set) return Fold(E<SetBinE>(a, op, Fold(l), Fold(r)));
        [[fallthrough]];
      case Op::Sub:
      case Op::Mul:
        if (op != Op::Add && a->kind == TK::Set && b->kind == TK::Set) return Fold(E<SetBinE>(a, op, Fold(l), Fold(r)));
        if (a->kind == TK::Integer && b->kind == TK::Integer) return IntBin(IntResult(a, b), op, l, r);
        if (a->IsNumeric() && b->IsNumeric()) return Fold(E<RealBinE>(real_, op, l, r));
        return bad();
      case Op::Div:
        if (a->IsNumeric() && b->IsNumeric()) return Fold(E<RealBinE>(real_, op, l, r));
        return bad();
      case Op::IDiv:
      case Op::Mod:
      case Op::Shl:
      case Op::Shr:
        if (a->kind == TK::Integer && b->kind == TK::Integer) {
          const Type* t = (op == Op::Shl || op == Op::Shr) ? (a->bits == 64 ? int64_ : (!a->isSigned && a->bits == 32 ? cardinal_ : integer_)) : IntResult(a, b);
          return IntBin(t, op, l, r);
        }
        return bad();
      case Op::And:
      case Op::Or:
      case Op::Xor:
        if (a->kind == TK::Boolean && b->kind == TK::Boolean) return Fold(E<LogicE>(boolean_, op, l, r));
        if (a->kind == TK::Integer && b->kind == TK::Integer) return IntBin(IntResult(a, b), op, l, r);
        return bad();
      default:
        return bad();
    }
  }

  // Operations on constants become constants. An error while folding (a
  // division by zero) stays for run time, where it is a script error.
  const Expr* Fold(const Expr* e) {
    if (!AllConst(e)) return e;
    static const CompiledScript kEmpty;
    Runtime rt(kEmpty, RunOptions{TScriptLimits{}});
    try {
      return Const(e->type, e->Eval(rt, nullptr));
    } catch (const ScriptError&) {
      return e;
    } catch (const LimitError&) {
      return e;
    }
  }

  bool AllConst(const Expr* e) const {
    auto c = [](const Expr* x) { return x == nullptr || x->IsConst(); };
    if (auto* x = dynamic_cast<const IntBinE*>(e)) return c(x->lhs) && c(x->rhs);
    if (auto* x = dynamic_cast<const RealBinE*>(e)) return c(x->lhs) && c(x->rhs);
    if (auto* x = dynamic_cast<const CmpE*>(e)) return c(x->lhs) && c(x->rhs);
    if (auto* x = dynamic_cast<const LogicE*>(e)) return c(x->lhs) && c(x->rhs);
    if (auto* x = dynamic_cast<const NotE*>(e)) return c(x->e);
    if (auto* x = dynamic_cast<const NegE*>(e)) return c(x->e);
    if (auto* x = dynamic_cast<const ConvE*>(e)) return c(x->e) && x->conv != Conv::Copy;
    if (auto* x = dynamic_cast<const InE*>(e)) return c(x->elem) && c(x->set);
    if (auto* x = dynamic_cast<const SetBinE*>(e)) return c(x->lhs) && c(x->rhs);
    if (auto* x = dynamic_cast<const ConcatE*>(e)) {
      for (const Expr* p : x->parts) {
        if (!c(p)) return false;
      }
      return true;
    }
    if (auto* x = dynamic_cast<const SetLitE*>(e)) {
      for (auto& [lo, hi] : x->ranges) {
        if (!c(lo) || !c(hi)) return false;
      }
      return true;
    }
    if (auto* x = dynamic_cast<const IntrinsicE*>(e)) {
      for (const Expr* a : x->args) {
        if (!c(a)) return false;
      }
      return true;
    }
    return false;
  }

  const Expr* ParseIntrinsicCall(int id, const Token& at) {
    auto one = [&]() {
      Expect("(");
      const Expr* e = ParseExpr();
      Expect(")");
      return e;
    };
    switch (id) {
      case kLength: {
        const Expr* e = one();
        const Type* t = e->type;
        if (t->kind == TK::Array) return Const(integer_, Value::Int(t->high - t->low + 1));
        if (t->kind == TK::Variant) e = Convert(e, string_);
        else if (!t->IsStringy() && t->kind != TK::DynArray && t->kind != TK::OpenArray) Fail("String or array expected", at);
        return Fold(E<IntrinsicE>(integer_, Intr::Length, std::vector<const Expr*>{e}));
      }
      case kHigh:
      case kLow: {
        Expect("(");
        const Type* t = nullptr;
        const Expr* e = nullptr;
        if (tok().kind == Tk::Ident) {
          const Symbol* s = Lookup(tok().text);
          if (s != nullptr && s->kind == Sk::Type && PeekAt(1, ")")) {
            t = s->type;
            Next();
          }
        }
        if (t == nullptr) {
          e = ParseExpr();
          t = e->type;
        }
        Expect(")");
        if (t->IsOrdinal()) return Const(t, OrdConst(t, id == kHigh ? t->high : t->low));
        if (t->kind == TK::Array) return Const(integer_, Value::Int(id == kHigh ? t->high : t->low));
        if (e != nullptr && (t->kind == TK::DynArray || t->kind == TK::OpenArray || t->kind == TK::String))
          return E<IntrinsicE>(integer_, id == kHigh ? Intr::High : Intr::Low, std::vector<const Expr*>{e});
        Fail("Ordinal type or array expected", at);
      }
      case kCopy: {
        Expect("(");
        const Expr* s = ParseExpr();
        Expect(",");
        const Expr* i = Convert(ParseExpr(), int64_);
        std::vector<const Expr*> args{nullptr, i};
        if (Accept(",")) args.push_back(Convert(ParseExpr(), int64_));
        Expect(")");
        const Type* rt = string_;
        if (s->type->kind == TK::DynArray || s->type->kind == TK::OpenArray) {
          rt = s->type->kind == TK::DynArray ? s->type : DynOf(s->type->elem);
        } else {
          s = Convert(s, string_);
        }
        args[0] = s;
        return Fold(E<IntrinsicE>(rt, Intr::Copy, std::move(args)));
      }
      case kPos: {
        Expect("(");
        const Expr* a = Convert(ParseExpr(), string_);
        Expect(",");
        const Expr* b = Convert(ParseExpr(), string_);
        Expect(")");
        return Fold(E<IntrinsicE>(integer_, Intr::Pos, std::vector<const Expr*>{a, b}));
      }
      case kChr: return Fold(E<IntrinsicE>(char_, Intr::Chr, std::vector<const Expr*>{Convert(one(), int64_)}));
      case kOrd: {
        const Expr* e = one();
        if (e->type->kind == TK::Variant) e = Convert(e, int64_);
        if (!e->type->IsOrdinal()) Fail("Ordinal expected", at);
        return Fold(E<IntrinsicE>(e->type->kind == TK::Integer ? e->type : integer_, Intr::Ord, std::vector<const Expr*>{e}));
      }
      case kSucc:
      case kPred: {
        const Expr* e = one();
        if (!e->type->IsOrdinal()) Fail("Ordinal expected", at);
        const Type* t = e->type;
        auto* sum = E<IntBinE>(t, id == kSucc ? Op::Add : Op::Sub, t->kind == TK::Integer ? WrapOf(t) : Wrap::S64, e, Const(integer_, Value::Int(1)));
        return Fold(sum);
      }
      case kTrunc:
      case kRound: {
        const Expr* e = Convert(one(), real_);
        return Fold(E<IntrinsicE>(int64_, id == kTrunc ? Intr::Trunc : Intr::Round, std::vector<const Expr*>{e}));
      }
      case kInt:
      case kFrac:
      case kSqrt: {
        const Expr* e = Convert(one(), real_);
        return Fold(E<IntrinsicE>(real_, id == kInt ? Intr::Int : id == kFrac ? Intr::Frac : Intr::Sqrt, std::vector<const Expr*>{e}));
      }
      case kAbs:
      case kSqr: {
        const Expr* e = one();
        if (e->type->kind == TK::Variant) e = Convert(e, real_);
        if (e->type->kind == TK::Integer) {
          const Type* t = e->type->bits == 64 ? int64_ : integer_;
          return Fold(E<IntrinsicE>(t, id == kAbs ? Intr::AbsInt : Intr::SqrInt, std::vector<const Expr*>{e}));
        }
        if (e->type->kind == TK::Real) return Fold(E<IntrinsicE>(real_, id == kAbs ? Intr::AbsReal : Intr::SqrReal, std::vector<const Expr*>{e}));
        Fail("Number expected", at);
      }
      case kOdd: return Fold(E<IntrinsicE>(boolean_, Intr::Odd, std::vector<const Expr*>{Convert(one(), int64_)}));
      case kAssigned: {
        const Expr* e = one();
        TK k = e->type->kind;
        if (k != TK::Class && k != TK::Pointer && k != TK::Proc && k != TK::DynArray && k != TK::Interface) Fail("Pointer or object expected", at);
        return E<IntrinsicE>(boolean_, Intr::Assigned, std::vector<const Expr*>{e});
      }
      case kIntToStr: return Fold(E<IntrinsicE>(string_, Intr::IntToStr, std::vector<const Expr*>{Convert(one(), int64_)}));
      case kSizeOf: {
        Expect("(");
        const Type* t = nullptr;
        if (tok().kind == Tk::Ident) {
          const Symbol* s = Lookup(tok().text);
          if (s != nullptr && s->kind == Sk::Type) {
            t = s->type;
            Next();
          }
        }
        if (t == nullptr) t = ParseExpr()->type;
        Expect(")");
        return Const(integer_, Value::Int(SizeOf(t)));
      }
      default:
        Fail(fmt::format("'{}' cannot be used in an expression", at.text), at);
    }
  }

  static std::int64_t SizeOf(const Type* t) {
    switch (t->kind) {
      case TK::Integer: return t->bits / 8;
      case TK::Boolean: case TK::Char: return 1;
      case TK::Real: return 8;
      case TK::Variant: return 16;
      case TK::Set: return 32;
      case TK::Array: return (t->high - t->low + 1) * SizeOf(t->elem);
      case TK::Record: {
        std::int64_t n = 0;
        for (const Field& f : t->fields) n += SizeOf(f.type);
        return n;
      }
      case TK::Enum: return 1;
      default: return 4;
    }
  }

  Value OrdConst(const Type* t, std::int64_t v) {
    if (t->kind == TK::Char) return Value::Char(static_cast<unsigned char>(v));
    if (t->kind == TK::Boolean) return Value::Bool(v != 0);
    return Value::Int(v);
  }

  const Type* DynOf(const Type* elem) {
    Type* t = NewType(TK::DynArray, "");
    t->elem = elem;
    return t;
  }

  CompiledScript& out_;
  std::vector<Token> toks_;
  std::size_t pos_ = 0;
  std::vector<std::map<std::string, Symbol, LessNoCase>> scopes_;
  const std::vector<std::map<std::string, Symbol, LessNoCase>>* baseScopes_ = nullptr;
  std::vector<WithEntry> withs_;
  Token nameAt_;  // where the name being declared stands, for duplicate errors
  std::map<const Routine*, Token> declaredAt_;
  std::vector<const Stmt*> localInits_;
  Routine* routine_ = nullptr;
  std::string unitName_;
  int nesting_ = 0;
  int loops_ = 0;
  const Type* integer_ = nullptr;
  const Type* cardinal_ = nullptr;
  const Type* int64_ = nullptr;
  const Type* real_ = nullptr;
  Type* boolean_ = nullptr;
  Type* char_ = nullptr;
  const Type* string_ = nullptr;
  const Type* variant_ = nullptr;
  const Type* pointer_ = nullptr;
  const Type* nil_ = nullptr;
  const Type* void_ = nullptr;
  Type* anySet_ = nullptr;
  Type* arrayOfConst_ = nullptr;
};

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
