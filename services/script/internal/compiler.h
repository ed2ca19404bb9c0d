#pragma once
// Inside the compiler: the token stream, the symbol tables and the one-pass
// compiler class whose parts live in compile_*.cpp (declarations, statements,
// expressions, built-in routines) beside the lexer and the library cache.
#ifndef PELK_SCRIPT_INTERNAL
#error "services/script/internal/ is private to the script host; include services/script/script.h"
#endif
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/script/internal/nodes.h"

namespace pelk::script {

// Brackets, calls, statements and types nest this deep at most. Each level
// is a few frames of the recursive descent, so this also bounds the stack.
inline constexpr int kMaxNesting = 512;
// Operator trees deeper than this (long chains of non-constant terms) would
// recurse as deep when they run.
inline constexpr std::uint32_t kMaxExprDepth = 4096;
// The compiler's own budget: a definition file is downloaded, so a script
// may be built to exhaust the compiler rather than the run-time.
inline constexpr std::size_t kMaxSourceBytes = 16u << 20;
inline constexpr std::size_t kMaxTokens = 1'000'000;
inline constexpr std::size_t kMaxNodes = 1'000'000;
inline constexpr std::size_t kMaxConstBytes = 16u << 20;  // text and arrays folded into constants

struct CompileFailure {
  std::string text;
  int line, column;
};

enum class TokenKind : std::uint8_t { End, Ident, Int, Real, Str, Sym };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // identifier as written, string bytes, or the symbol
  std::string lower;  // identifiers: folded once here, so the parser compares plainly
  bool keyword = false;
  std::int64_t ival = 0;
  double rval = 0;
  int line = 1, column = 1;
};

// The whole source as tokens, ending in one TokenKind::End. Throws CompileFailure.
std::vector<Token> Lex(std::string_view src);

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

  void CompileUnit(const UnitTable& unit);
  void CompileScriptSource(std::string_view source);

 private:
  // ---- token access ----

  void Load(std::string_view src);
  const Token& tok() const { return toks_[pos_]; }
  bool AtEnd() const { return tok().kind == TokenKind::End; }
  void Next();
  // `word` is lower case.
  bool Peek(std::string_view word) const { return PeekAt(0, word); }
  bool PeekAt(std::size_t ahead, std::string_view word) const;
  bool Accept(std::string_view word);
  void Expect(std::string_view word, bool strict = true);
  std::string ExpectIdent();
  [[noreturn]] void Fail(std::string text) { Fail(std::move(text), tok()); }
  [[noreturn]] void Fail(std::string text, const Token& at);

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
    CountNode();
    return Own<T>(out_.exprs, std::forward<A>(a)...);
  }
  template <typename T, typename... A>
  T* S(A&&... a) {
    CountNode();
    return Own<T>(out_.stmts, std::forward<A>(a)...);
  }
  void CountNode() {
    if (out_.exprs.size() + out_.stmts.size() >= kMaxNodes) Fail("Script too large: too many statements and expressions");
  }
  // The limits of evaluating constants while compiling.
  RunOptions FoldOptions() const;
  Type* NewType(TypeKind kind, std::string name = {});
  Routine* NewRoutine();
  Value Immortal(Value v);
  const Expr* Const(const Type* t, Value v) { return E<ConstE>(t, Immortal(std::move(v))); }

  // ---- scopes ----

  void Declare(const std::string& name, Symbol sym, bool allowReplace = false);
  const Symbol* Lookup(std::string_view name) const;
  Symbol RoutineSymbol(Routine* r);
  Symbol TypeSymbol(const Type* t);
  Type* IntType(std::string name, int bits, bool sign);
  void InitBuiltins();

  // ---- library classes ----

  void DeclareClass(const ClassRow& row);
  ClassType* FindClass(std::string_view name);
  void DefineClass(const ClassRow& row);

  // ---- declarations ----

  void ParseTypeSection();
  const Type* ParseInterface(const std::string& name);
  void ParseConstSection();
  // const A: array[0..2] of string = ('a', 'b', 'c'); nested brackets for
  // arrays of arrays. Items are immortal like the array: threads share them.
  Value ParseArrayConst(const Type* t);
  Value ConstValue(const Expr* e);
  void ParseVarSection(bool global);
  int NewGlobal(const Type* t);
  int NewLocal(const Type* t);
  const Type* ParseTypeRef() { return ParseType({}); }

  const Type* ParseType(const std::string& name);
  // "a, b: T" inside a record or a variant part.
  void ParseFieldDecl(Type* t);
  void ParseVariantPart(Type* t);
  std::pair<std::pair<std::int64_t, TypeKind>, std::int64_t> ParseRangeFrom();
  std::pair<std::int64_t, std::int64_t> ParseRange();
  std::vector<Param> ParseParamList(std::string_view close);
  // procedure/function/constructor/destructor Name[(params)][: Type]
  Routine* ParseHeading(ClassType* owner);
  void SkipDirectives();

  // ---- script routines ----

  // var/const/type sections, and at the top level the routines.
  void ParseDeclarations(bool global);
  void ParseRoutine();
  static bool SameSignature(const Signature& a, const Signature& b);
  void BeginRoutine(Routine* r);
  void EndRoutine(Routine*);

  // ---- statements ----

  const Stmt* ParseCompound();
  void ParseStatementList(std::vector<const Stmt*>& into, std::initializer_list<std::string_view> ends);
  const Stmt* ParseStatement();
  const Stmt* ParseFor();
  const Stmt* ParseCase();
  const Stmt* ParseTry();
  // on E: EClass do Statement; ... [else Statements] end
  void ParseOnHandlers(TryExceptS& s);
  const Stmt* ParseWith();
  const Stmt* ParseSimpleStatement();
  // A name outside any with-target.
  const Symbol* LookupPlain(std::string_view name);
  bool WithHas(const WithEntry& w, std::string_view name) const;
  const Stmt* MakeAssign(const Designator& d, const Expr* value, const Token& at);
  static bool SameStorage(const Expr* a, const Expr* b);
  static bool NeedsDeepCopy(const Type* t) { return t->kind == TypeKind::Record || t->kind == TypeKind::Array; }

  std::vector<const Expr*> ParseArgs();
  const Expr* Lvalue(const Expr* e, const Token& at);
  const Stmt* ParseIntrinsicStatement(int id);
  static Wrap WrapFor(const Type* t) { return t->kind == TypeKind::Integer ? WrapOf(t) : Wrap::S64; }

  const Expr* ParseDesignatorExpr();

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

  const Expr* ClassTest(const Expr* obj);
  const Expr* ParseSimple() { return ParseLevel(1); }

  const Expr* ParseLevel(int level);
  const Expr* ParseFactor();
  const Expr* ParseSetLiteral();
  static bool ElementsDiffer(const std::vector<const Expr*>& items);
  const Expr* PostfixOnValue(const Expr* e);
  // Turns a designator into a value to read.
  const Expr* FinishRead(Designator& d, const Token& at);
  Designator ParseDesignator();
  void ParsePostfix(Designator& d);
  void Member(Designator& d, const Expr* base, const std::string& name, const Token& at);
  std::vector<const Expr*> ConvertIndex(const Property* p, std::vector<const Expr*> idx, const Token& at);
  const Expr* MakeCall(Routine* r, std::vector<const Expr*> args, const Expr* self, const Token& at);
  std::vector<const Expr*> ConvertArgs(const Routine* r, std::vector<const Expr*> args, const Token& at);
  std::vector<const Expr*> ConvertArgsSig(const Signature& sig, std::vector<const Expr*> args, const Token& at,
                                          const std::string& name);
  static bool SameForVar(const Type* a, const Type* b);
  // A bracketed literal read as an array of `target` (open or dynamic): the
  // parser cannot tell ['x'] or [True] from a set until it sees where the
  // value goes. Null when `e` is no such literal.
  const Expr* ArrayFromLiteral(const Expr* e, const Type* target, const Token& at);
  const Expr* ConvertOpenArray(const Expr* e, const Type* target, const Token& at);
  const Expr* Typecast(const Expr* e, const Type* t, const Token& at);
  static std::string TypeName(const Type* t);
  // Assignment compatibility; inserts the conversion node when one is needed.
  const Expr* Convert(const Expr* e, const Type* t);
  IntOperand Operand(const Expr* e);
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
  const Expr* IntBin(const Type* t, Op op, const Expr* l, const Expr* r);
  const Expr* CmpInt(Op op, const Expr* l, const Expr* r);
  const Type* IntResult(const Type* a, const Type* b);
  const Expr* Binary(Op op, const Expr* l, const Expr* r, const Token& at);
  // A run of '+' on text, joined once: constant neighbours merge into one
  // constant and the rest becomes one concatenation, in time linear in the run.
  const Expr* JoinText(const std::vector<const Expr*>& parts, const Token& at);
  // Operations on constants become constants. An error while folding (a
  // division by zero) stays for run time, where it is a script error.
  const Expr* Fold(const Expr* e);
  bool AllConst(const Expr* e) const;
  const Expr* ParseIntrinsicCall(int id, const Token& at);
  static std::int64_t SizeOf(const Type* t);
  Value OrdConst(const Type* t, std::int64_t v);
  const Type* DynOf(const Type* elem);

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
  std::size_t constBytes_ = 0;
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

}  // namespace pelk::script
