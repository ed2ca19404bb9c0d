#pragma once
// Native binding of the script host: the value model that script code and C++
// library routines share, and the tables that bind each Pascal declaration of a
// library unit to its C++ implementation.
//
// One table per unit serves both halves: the compiler parses every declaration
// text of the table with the script's own parser, and the run side calls the
// function pointer of the very same row, so the declared set and the
// implemented set cannot drift apart.
//
// Text: script strings are AnsiString, i.e. Windows-1252 bytes (core/codepage.h).
// Length counts bytes, Chr/Ord cover 0..255, and the host converts the UTF-8 of
// the program to bytes on the way in (source, arguments) and back to UTF-8 on the
// way out (result). A native routine therefore sees and returns byte strings.
//
// Threads: values belong to one call of one script on one thread; their
// reference counts are plain integers. Values that the compiled script shares
// between threads (constants) are immortal and never counted.
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelk::script {

// An error raised inside a script (by `raise`, a library routine or the
// run-time: range check, division by zero, a limit). It ends the call unless a
// try..except of the script catches it.
class EScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes one call holds at once. While a call runs, its budget is the
// current one of its thread: every payload made then charges it and gives its
// charge back when it dies, so the budget sees strings, arrays, records, sets,
// objects with their native state (string lists, streams) and the frames of
// the calls in progress. Payloads made outside a call (the compiled script's
// constants) charge nothing.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t max) noexcept : max_(max) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Growth past the limit raises the call's uncatchable memory limit error;
  // the bytes stay counted, so the payload's death gives them back.
  void Add(std::int64_t delta);
  std::int64_t used() const noexcept { return used_; }

  static MemoryBudget* Current() noexcept { return current_; }
  // Makes `budget` the thread's current one for the scope's lifetime.
  class Scope {
   public:
    explicit Scope(MemoryBudget* budget) noexcept : saved_(current_) { current_ = budget; }
    ~Scope() { current_ = saved_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    MemoryBudget* saved_;
  };

 private:
  std::int64_t used_ = 0;
  std::int64_t max_;
  static inline thread_local MemoryBudget* current_ = nullptr;
};

// Shared payload of strings, arrays, records, sets and objects.
class HeapObject {
 public:
  HeapObject() noexcept : budget_(MemoryBudget::Current()) {}
  HeapObject(const HeapObject&) noexcept : HeapObject() {}
  HeapObject& operator=(const HeapObject&) = delete;
  virtual ~HeapObject() {
    if (budget_ != nullptr) budget_->Add(-charged_);
  }
  // Sets what the payload holds now, in bytes, against the budget it was made
  // under. Raises the memory limit error when that budget is exceeded.
  void Charge(std::size_t bytes) {
    if (budget_ == nullptr) return;
    const auto delta = static_cast<std::int64_t>(bytes) - charged_;
    charged_ = static_cast<std::int64_t>(bytes);
    budget_->Add(delta);
  }
  // < 0: immortal (shared by the compiled script, never counted or freed).
  std::int32_t refs = 1;

 private:
  MemoryBudget* budget_;
  std::int64_t charged_ = 0;
};

enum class VType : std::uint8_t {
  Unassigned,  // a fresh Variant
  Null,        // Variant Null
  Integer,     // every ordinal that is not Boolean or Char: integers, enums
  Real,
  Boolean,
  Char,    // one byte
  String,  // byte string; a null payload is ''
  Set,
  Array,   // static or dynamic array, open array argument
  Record,
  Object,  // class instance; a null payload is nil
  Proc,    // routine reference (procedural and method types)
  Ref,     // internal: a var parameter's link to the caller's variable
};

class Value;
class NativeObject;
struct ClassType;  // the host's description of a class; opaque here

class StringObj final : public HeapObject {
 public:
  std::string s;
  void Recharge() { Charge(sizeof(StringObj) + s.capacity()); }
};

// Destructors are out of line: Value is not complete here.
class ArrayObj final : public HeapObject {
 public:
  ~ArrayObj() override;
  void Recharge();  // after the items' capacity changed
  std::vector<Value> items;
  std::int64_t low = 0;  // first index (0 for dynamic and open arrays)
  bool fixed = false;    // a static array: copied on assignment, never resized
};

class RecordObj final : public HeapObject {
 public:
  ~RecordObj() override;
  void Recharge();
  std::vector<Value> fields;  // in declaration order
};

class SetObj final : public HeapObject {
 public:
  std::bitset<256> bits;
};

// A class instance: the native state plus its class. `Free` destroys the state
// and leaves the box, so a stale reference raises instead of touching freed
// memory; whatever the script never freed is destroyed when the call ends.
class ObjectBox final : public HeapObject {
 public:
  std::unique_ptr<NativeObject> obj;
  const ClassType* cls = nullptr;
  bool freed = false;
};

class Value {
 public:
  Value() noexcept : type_(VType::Unassigned) { u_.i = 0; }
  ~Value() { Release(); }
  Value(const Value& o) noexcept : type_(o.type_), u_(o.u_) { Retain(); }
  Value(Value&& o) noexcept : type_(o.type_), u_(o.u_) {
    o.type_ = VType::Unassigned;
    o.u_.i = 0;
  }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      Value tmp(o);
      Swap(tmp);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Release();
      type_ = o.type_;
      u_ = o.u_;
      o.type_ = VType::Unassigned;
      o.u_.i = 0;
    }
    return *this;
  }
  void Swap(Value& o) noexcept {
    std::swap(type_, o.type_);
    std::swap(u_, o.u_);
  }

  static Value Int(std::int64_t v) noexcept { return Value(VType::Integer, v); }
  static Value Bool(bool v) noexcept { return Value(VType::Boolean, v ? 1 : 0); }
  static Value Char(unsigned char c) noexcept { return Value(VType::Char, c); }
  static Value Real(double d) noexcept {
    Value v;
    v.type_ = VType::Real;
    v.u_.r = d;
    return v;
  }
  static Value Null() noexcept {
    Value v;
    v.type_ = VType::Null;
    return v;
  }
  static Value Str(std::string s);
  static Value Str(std::string_view s) { return Str(std::string(s)); }
  static Value Str(const char* s) { return Str(std::string(s)); }
  // Takes over one reference of `h` (which must be of the kind `t` names).
  static Value Heap(VType t, HeapObject* h) noexcept {
    Value v;
    v.type_ = t;
    v.u_.h = h;
    return v;
  }
  static Value RefTo(Value* target) noexcept {
    Value v;
    v.type_ = VType::Ref;
    v.u_.ref = target;
    return v;
  }
  static Value Nil() noexcept { return Heap(VType::Object, nullptr); }
  // A routine reference of a procedural variable (never counted).
  static Value Proc(const void* routine) noexcept {
    Value v;
    v.type_ = VType::Proc;
    v.u_.ref = static_cast<Value*>(const_cast<void*>(routine));
    return v;
  }
  const void* proc() const noexcept { return type_ == VType::Proc ? u_.ref : nullptr; }

  VType type() const noexcept { return type_; }
  bool IsString() const noexcept { return type_ == VType::String || type_ == VType::Char; }

  // Raw access; the caller knows the kind.
  std::int64_t i() const noexcept { return u_.i; }
  double r() const noexcept { return u_.r; }
  HeapObject* heap() const noexcept { return u_.h; }
  Value* ref() const noexcept { return u_.ref; }
  void SetRawInt(std::int64_t v) noexcept { u_.i = v; }

  // Conversions with Variant rules; a value that does not convert raises
  // EScriptError ("Could not convert variant ...").
  std::int64_t AsInt() const;
  double AsReal() const;
  bool AsBool() const;
  std::string AsString() const;   // bytes; Char -> one byte, numbers -> decimal text
  std::string_view StrView() const noexcept;  // String or Char only, else empty
  unsigned char AsChar() const;

  // Copy-on-write access to a String's bytes (makes the payload unique).
  // Whoever grows the bytes calls StrGrown afterwards, for the memory budget.
  std::string& MutableStr();
  void StrGrown() {
    if (type_ == VType::String && u_.h != nullptr) static_cast<StringObj*>(u_.h)->Recharge();
  }

  ArrayObj* array() const noexcept { return type_ == VType::Array ? static_cast<ArrayObj*>(u_.h) : nullptr; }
  RecordObj* record() const noexcept { return type_ == VType::Record ? static_cast<RecordObj*>(u_.h) : nullptr; }
  SetObj* set() const noexcept { return type_ == VType::Set ? static_cast<SetObj*>(u_.h) : nullptr; }
  ObjectBox* object() const noexcept { return type_ == VType::Object ? static_cast<ObjectBox*>(u_.h) : nullptr; }

  // Records, static arrays and sets have value semantics: copying one for an
  // assignment clones the payload (dynamic arrays and objects stay shared).
  Value DeepCopy() const;

 private:
  Value(VType t, std::int64_t v) noexcept : type_(t) { u_.i = v; }
  bool HasHeap() const noexcept {
    return type_ >= VType::String && type_ <= VType::Object && u_.h != nullptr;
  }
  void Retain() noexcept {
    if (HasHeap() && u_.h->refs > 0) ++u_.h->refs;
  }
  void Release() noexcept {
    if (HasHeap() && u_.h->refs > 0 && --u_.h->refs == 0) delete u_.h;
  }

  VType type_;
  union {
    std::int64_t i;
    double r;
    HeapObject* h;
    Value* ref;
  } u_;
};

inline constexpr std::size_t kValueBytes = sizeof(Value);

// The native state of a library class instance. Each class row's factory makes
// the state of its class; a subclass's state derives from its parent's.
class NativeObject {
 public:
  virtual ~NativeObject() = default;
  // What the state holds beyond itself, for the call's memory budget; asked
  // again after every method call on the instance.
  virtual std::size_t Bytes() const noexcept { return 0; }
};

class Runtime;  // one call's run-time state (limits, heap); see script.h

// What a native routine sees of its call.
class CallContext {
 public:
  CallContext(Runtime& rt, Value* args, int count, Value* self, Value* result) noexcept
      : rt_(rt), args_(args), count_(count), self_(self), result_(result) {}

  int ArgCount() const noexcept { return count_; }
  // The argument in slot i, already converted to the declared parameter type.
  // For a var/out parameter this is the caller's variable itself: assigning to
  // it writes back.
  Value& Arg(int i) const {
    Value& v = args_[i];
    return v.type() == VType::Ref ? *v.ref() : v;
  }
  std::int64_t Int(int i) const { return Arg(i).AsInt(); }
  double Real(int i) const { return Arg(i).AsReal(); }
  bool Bool(int i) const { return Arg(i).AsBool(); }
  std::string Str(int i) const { return Arg(i).AsString(); }
  std::string_view StrView(int i) const { return Arg(i).StrView(); }

  // For functions: the result (converted to the declared result type by the host).
  void Return(Value v) const { *result_ = std::move(v); }
  Value& Result() const noexcept { return *result_; }

  // Methods and property accessors: the instance. Raises when the object is
  // nil or freed, or its state is not of type T.
  template <typename T>
  T& Self() const {
    NativeObject* o = SelfObject();
    if (auto* t = dynamic_cast<T*>(o)) return *t;
    Raise("Invalid class typecast");
  }
  NativeObject* SelfObject() const;
  const Value& SelfValue() const noexcept { return *self_; }

  // A new instance of a library class (for routines that return objects). The
  // class's constructor body does not run; the factory's state is all it gets.
  Value NewObject(std::string_view className) const;

  // Calls a routine reference the script passed in (a compare function, an
  // event handler) with arguments already of the parameter types; var
  // parameters take Value::RefTo links. Errors it raises pass through.
  Value CallProc(const Value& proc, std::vector<Value> args) const;

  [[noreturn]] void Raise(std::string message) const;
  // Raises when a string or array of this many items would pass the call's
  // size limit; routines that build large values check before they do.
  void CheckSize(std::size_t items) const;
  // Counts work against the call's step limit and notices a stop request.
  void Tick(std::uint64_t steps = 1) const;
  // The same for work in proportion to bytes scanned or built. Arguments and
  // a text result are counted by the host already; this is for routines whose
  // work is larger than what they take and give (repeated scans, lists).
  void Work(std::size_t bytes) const;
  // Looks at the time limit and the stop request now, without counting work:
  // for routines that wait (Sleep) rather than compute.
  void CheckLimits() const;

  Runtime& runtime() const noexcept { return rt_; }

 private:
  Runtime& rt_;
  Value* args_;
  int count_;
  Value* self_;
  Value* result_;
};

using NativeFn = void (*)(const CallContext&);

// A routine: its Pascal declaration (a procedure or function heading, e.g.
// "function IntToHex(Value: Integer; Digits: Integer): string;") and the C++
// implementation. A null fn makes a stub that raises "... is not available"
// when called: files, processes, raw memory, libraries, the environment, the
// working folder and message boxes stay declared so scripts still compile.
struct RoutineRow {
  std::string_view decl;
  NativeFn fn = nullptr;
};

// A library class. `members` holds one row per member in Pascal heading form:
//   "constructor Create;"                                    fn: body after the state exists (may be null)
//   "function Add(const S: string): Integer; virtual;"       fn: the method
//   "function Get(Index: Integer): string;"                  accessors are ordinary methods
//   "property Strings[Index: Integer]: string read Get write Put; default;"  fn: null
//   "property Count: Integer read GetCount;"                fn: null
// Methods inherited from the parent are not repeated. `create` makes the native
// state of an instance (null: inherit the parent's factory).
struct ClassRow {
  std::string_view name;
  std::string_view parent;  // empty only for TObject
  std::unique_ptr<NativeObject> (*create)() = nullptr;
  std::span<const RoutineRow> members;
};

// A library unit. `declarations` is Pascal source of a unit interface without
// routines: "type" and "const" sections (records, enums, sets, aliases,
// procedural types, interfaces). The unit's classes are known by name before
// its declarations are parsed, so the types may refer to them.
struct UnitTable {
  std::string_view name;
  std::string_view declarations;
  std::span<const RoutineRow> routines;
  std::span<const ClassRow> classes;
};

// Real to text as the script's run-time writes it: up to 15 significant
// digits rounded half away from zero, '.' as separator whatever the process
// locale, exponent as "1E20". The library's FloatToStr, defined next to it.
std::string FormatReal(double d);

// The library units in registration order (System, Windows, SysUtils, Classes,
// uStringUtils). Defined by the library in services/script/lib/.
std::span<const UnitTable* const> LibraryUnits();

}  // namespace pelk::script
