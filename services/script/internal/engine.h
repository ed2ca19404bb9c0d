#pragma once
// Inside the script host: types, compiled routines, the executable node tree and
// one call's run-time state. Nothing outside services/script/ includes this.
#ifndef PELK_SCRIPT_INTERNAL
#error "services/script/internal/ is private to the script host; include services/script/script.h"
#endif
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "services/script/native.h"
#include "services/script/script.h"

namespace pelk::script {

enum class TypeKind : std::uint8_t {
  Integer, Enum, Boolean, Char, Real, String, Variant, Set, Array, DynArray, OpenArray,
  Record, Class, Pointer, Proc, Interface, Void,
};

struct ClassType;
struct Routine;

struct Field {
  std::string name;
  const struct Type* type;
};

struct Param {
  std::string name;
  const struct Type* type = nullptr;
  enum Mode : std::uint8_t { Value, Var, Const, Out } mode = Value;
  bool hasDefault = false;
  pelk::script::Value def;
};

struct Signature {
  std::vector<Param> params;
  const struct Type* result = nullptr;  // null: procedure
};

struct Type {
  TypeKind kind = TypeKind::Integer;
  std::string name;
  // Ordinals: the value range; integers also their width and sign.
  std::int64_t low = 0, high = 0;
  int bits = 32;
  bool isSigned = true;
  const Type* elem = nullptr;       // sets, arrays; subranges: their base
  std::vector<std::string> enumNames;
  std::vector<Field> fields;        // records
  ClassType* cls = nullptr;         // classes
  std::shared_ptr<Signature> sig;   // procedural types
  bool anyElem = false;             // "array of const"
  bool IsOrdinal() const {
    return kind == TypeKind::Integer || kind == TypeKind::Enum || kind == TypeKind::Boolean || kind == TypeKind::Char;
  }
  bool IsNumeric() const { return kind == TypeKind::Integer || kind == TypeKind::Real; }
  bool IsStringy() const { return kind == TypeKind::String || kind == TypeKind::Char; }
};

struct Property {
  std::string name;
  const Type* type = nullptr;
  std::vector<Param> indexParams;
  Routine* reader = nullptr;
  Routine* writer = nullptr;
};

struct ClassType {
  std::string name;
  ClassType* parent = nullptr;
  std::unique_ptr<NativeObject> (*create)() = nullptr;
  std::map<std::string, Routine*, LessNoCase> methods;
  std::map<std::string, Property, LessNoCase> properties;
  Property* defaultProperty = nullptr;
  const Type* type = nullptr;
  Routine* FindMethod(std::string_view n) const;
  const Property* FindProperty(std::string_view n) const;
  const Property* FindDefault() const;
  bool DerivesFrom(const ClassType* other) const;
};

struct Stmt;
struct Expr;

struct Routine {
  std::string name;
  Signature sig;
  ClassType* owner = nullptr;
  bool isConstructor = false;
  bool isNative = false;
  NativeFn fn = nullptr;
  // Script routines.
  const Stmt* body = nullptr;
  bool defined = false;
  int frameSize = 0;
  int resultSlot = -1;
  std::vector<const Type*> slotTypes;  // every local slot's type (params first)
};

// A compiled script: immutable after compiling, shared by all threads. Every
// node, type and constant lives as long as it does.
class CompiledScript {
 public:
  ~CompiledScript();
  std::vector<std::unique_ptr<Type>> types;
  std::vector<std::unique_ptr<ClassType>> classes;
  std::vector<std::unique_ptr<Routine>> routines;
  std::vector<std::unique_ptr<Stmt>> stmts;
  std::vector<std::unique_ptr<Expr>> exprs;
  std::vector<std::shared_ptr<Signature>> sigs;
  std::vector<const Type*> globalTypes;
  std::vector<std::pair<int, Value>> globalInits;  // var G: T = constant;
  std::map<std::string, Routine*, LessNoCase> scriptRoutines;
  std::vector<HeapObject*> immortals;  // payloads of constants; never counted, freed here
  // The compiled library units the script was compiled against (shared by
  // every script compiled against the same units).
  std::shared_ptr<const CompiledScript> library;
};

// Ends a call no matter what the script's try..except says.
class ELimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An error that carries its exception object (a script's `raise E`, or an
// error an `on` handler has already wrapped), so that handlers further out
// and a bare `raise` get the very same instance.
class RaisedError : public EScriptError {
 public:
  RaisedError(const std::string& message, Value obj) : EScriptError(message), object(std::move(obj)) {}
  Value object;
};

// The error an except part is handling, for a bare `raise`.
struct Handling {
  std::string message;
  Value object;  // nil while no `on` clause asked for one
};

class Runtime {
 public:
  Runtime(const CompiledScript& code, const RunOptions& options);
  ~Runtime();

  void Step() {
    if (++steps_ >= nextCheck_) SlowCheck();
  }
  void AddSteps(std::uint64_t n) {
    steps_ += n;
    if (steps_ >= nextCheck_) SlowCheck();
  }
  // Work in proportion to the bytes a routine scans or builds, so that a few
  // calls over huge strings meet the step limit and the clock as a loop does.
  static constexpr std::size_t kBytesPerStep = 64;
  void Work(std::size_t bytes) {
    if (bytes >= kBytesPerStep) AddSteps(bytes / kBytesPerStep);
  }
  // A script routine's frame: its depth and its slots against the limits.
  void EnterCall(int frameSlots);
  void LeaveCall(int frameSlots) noexcept {
    --depth_;
    if (budget_ != nullptr) budget_->Add(-FrameBytes(frameSlots));
  }
  void CheckString(std::size_t bytes) const {
    if (static_cast<std::int64_t>(bytes) > limits_.MaxStringBytes) throw ELimitError("String size limit exceeded");
  }
  void CheckArray(std::int64_t items) const {
    if (items < 0) throw EScriptError("Range check error");
    if (items > limits_.MaxArrayItems) throw ELimitError("Array size limit exceeded");
  }

  Value NewObject(const ClassType* cls);
  // The stop request and the time limit, whatever the step count.
  void CheckNow() const;

  const CompiledScript& code;
  std::vector<Value> globals;
  // The errors the except parts now running are handling, innermost last.
  std::vector<Handling> handling;

 private:
  static std::int64_t FrameBytes(int slots) noexcept {
    return 64 + static_cast<std::int64_t>(slots) * static_cast<std::int64_t>(sizeof(Value));
  }
  void SlowCheck();
  MemoryBudget* budget_;  // the thread's current one when the call began; null while compiling
  TScriptLimits limits_;
  std::stop_token stop_;
  std::uint64_t steps_ = 0;
  std::uint64_t nextCheck_ = 0;
  int depth_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<Value> objects_;  // every instance made, so leftovers die with the call
};

enum class Flow : std::uint8_t { Normal, Break, Continue, Exit };

struct Expr {
  explicit Expr(const Type* t) : type(t) {}
  virtual ~Expr() = default;
  const Type* type;
  virtual Value Eval(Runtime& rt, Value* fr) const;
  virtual std::int64_t EvalInt(Runtime& rt, Value* fr) const;
  virtual double EvalReal(Runtime& rt, Value* fr) const;
  virtual bool EvalBool(Runtime& rt, Value* fr) const;
  // The storage of an assignable expression, or null.
  virtual Value* Ref(Runtime&, Value*) const { return nullptr; }
  virtual bool IsLValue() const { return false; }
  virtual bool IsConst() const { return false; }
  // Which of the Eval forms the node implements natively.
  enum Native : std::uint8_t { NValue, NInt, NReal, NBool } native = NValue;
  // Height of the operator tree below, counted by the compiler for chains.
  std::uint32_t depth = 1;
};

struct Stmt {
  virtual ~Stmt() = default;
  virtual Flow Exec(Runtime& rt, Value* fr) const = 0;
};

Value DefaultValue(const Type* t);
Value CallRoutine(Runtime& rt, const Routine* r, Value* args, int count, Value* self);

// Compiles `source` (8-bit text) against the given library units.
std::shared_ptr<const CompiledScript> Compile(std::string_view source, std::span<const UnitTable* const> units,
                                              CompileError* error);

}  // namespace pelk::script
