/*
 * Defines the node types the compiler builds and the runtime walks. Every call passes the Runtime
 * (globals, step counting) and the current frame fr, whose slots hold locals, parameters and
 * links. Expressions answer through the Eval form named by their native field, and integer results
 * are cut to their declared width with DoWrap. Assignable nodes also expose Ref, which
 * assignments, for loops and with statements write through. Statements return a Flow, so break,
 * continue and exit travel up through BlockS until a loop or routine takes them.
 */
#pragma once
// The executable tree: each node knows its static type, so integer, real and
// boolean work runs through the unboxed Eval forms and only strings, arrays
// and Variants travel as Values.
#include <cmath>
#include <cstring>

#include "services/script/internal/engine.h"

namespace pelk::script {

// None leaves the value as it is; DoWrap treats it exactly like S64.
enum class Wrap : std::uint8_t { None, S8, U8, S16, U16, S32, U32, S64 };

// Keeps the low bits of the width, then sign-extends or zero-extends them. For example, 0x1FF
// becomes -1 under S8 and 255 under U8, and 2^31 becomes -2147483648 under S32.
inline std::int64_t DoWrap(std::uint64_t v, Wrap w) noexcept {
  switch (w) {
    case Wrap::S8: return static_cast<std::int8_t>(static_cast<std::uint8_t>(v));
    case Wrap::U8: return static_cast<std::uint8_t>(v);
    case Wrap::S16: return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    case Wrap::U16: return static_cast<std::uint16_t>(v);
    case Wrap::S32: return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    case Wrap::U32: return static_cast<std::uint32_t>(v);
    case Wrap::S64:
    case Wrap::None: return static_cast<std::int64_t>(v);
  }
  return static_cast<std::int64_t>(v);
}

// Char always wraps as U8 and every other non-integer kind gets None. An integer width other than
// 8, 16 or 32 falls to S64.
inline Wrap WrapOf(const Type* t) {
  if (t->kind == TypeKind::Char) return Wrap::U8;
  if (t->kind != TypeKind::Integer) return Wrap::None;
  switch (t->bits) {
    case 8: return t->isSigned ? Wrap::S8 : Wrap::U8;
    case 16: return t->isSigned ? Wrap::S16 : Wrap::U16;
    case 32: return t->isSigned ? Wrap::S32 : Wrap::U32;
    default: return Wrap::S64;
  }
}

// A new payload of kind T, handed out both as a value and as the typed pointer.
// Charges the bare payload; whoever fills it in charges again (Recharge).
template <typename T>
Value Fresh(VType t, T*& p) {
  // Only sizeof(T) is charged here; the contents a caller adds later must be charged separately.
  p = new T;
  Value v = Value::Heap(t, p);
  p->Charge(sizeof(T));
  return v;
}

[[noreturn]] inline void RangeError() { throw EScriptError("Range check error"); }

// Copying a static array for an assignment or a value parameter is work in
// proportion to its items.
Value DeepCopyCounted(Runtime& rt, const Value& v);

// ---- leaves -------------------------------------------------------------

struct ConstE final : Expr {
  // The native form follows the stored value's type rather than the declared type t, so a string
  // or array constant stays NValue.
  ConstE(const Type* t, Value value) : Expr(t), v(std::move(value)) {
    if (this->v.type() == VType::Integer || this->v.type() == VType::Char) native = NInt;
    if (this->v.type() == VType::Boolean) native = NBool;
    if (this->v.type() == VType::Real) native = NReal;
  }
  Value v;  // immortal payload when it has one
  Value Eval(Runtime&, Value*) const override { return v; }
  // Integer, Char and Boolean payloads are read raw; any other payload goes through AsInt.
  std::int64_t EvalInt(Runtime&, Value*) const override { return v.type() == VType::Integer || v.type() == VType::Char || v.type() == VType::Boolean ? v.i() : v.AsInt(); }
  double EvalReal(Runtime&, Value*) const override { return v.AsReal(); }
  bool EvalBool(Runtime&, Value*) const override { return v.AsBool(); }
  bool IsConst() const override { return true; }
};

struct LocalE final : Expr {
  // Stays NValue, yet EvalInt and EvalBool read the slot's raw integer directly. Only EvalReal
  // converts, and only when the slot does not already hold a Real.
  LocalE(const Type* t, int s) : Expr(t), slot(s) { native = NValue; }
  int slot;
  Value Eval(Runtime&, Value* fr) const override { return fr[slot]; }
  std::int64_t EvalInt(Runtime&, Value* fr) const override { return fr[slot].i(); }
  double EvalReal(Runtime&, Value* fr) const override {
    const Value& v = fr[slot];
    return v.type() == VType::Real ? v.r() : v.AsReal();
  }
  bool EvalBool(Runtime&, Value* fr) const override { return fr[slot].i() != 0; }
  Value* Ref(Runtime&, Value* fr) const override { return &fr[slot]; }
  bool IsLValue() const override { return true; }
};

// A var/const-by-reference parameter or a with-target: the slot links to storage.
struct LinkE final : Expr {
  LinkE(const Type* t, int s) : Expr(t), slot(s) {}
  int slot;
  // The slot holds a reference, and every read and Ref goes through it, so writes reach the
  // caller's storage.
  Value Eval(Runtime&, Value* fr) const override { return *fr[slot].ref(); }
  std::int64_t EvalInt(Runtime&, Value* fr) const override { return fr[slot].ref()->i(); }
  double EvalReal(Runtime&, Value* fr) const override { return fr[slot].ref()->AsReal(); }
  bool EvalBool(Runtime&, Value* fr) const override { return fr[slot].ref()->i() != 0; }
  Value* Ref(Runtime&, Value* fr) const override { return fr[slot].ref(); }
  bool IsLValue() const override { return true; }
};

struct GlobalE final : Expr {
  GlobalE(const Type* t, int s) : Expr(t), slot(s) {}
  int slot;
  Value Eval(Runtime& rt, Value*) const override { return rt.globals[slot]; }
  std::int64_t EvalInt(Runtime& rt, Value*) const override { return rt.globals[slot].i(); }
  double EvalReal(Runtime& rt, Value*) const override { return rt.globals[slot].AsReal(); }
  bool EvalBool(Runtime& rt, Value*) const override { return rt.globals[slot].i() != 0; }
  Value* Ref(Runtime& rt, Value*) const override { return &rt.globals[slot]; }
  bool IsLValue() const override { return true; }
};

struct FieldE final : Expr {
  FieldE(const Type* t, const Expr* b, int i) : Expr(t), base(b), index(i) {}
  const Expr* base;
  int index;
  // An assignable base is read through its storage; any other base is evaluated first and the
  // field taken from the result.
  Value Eval(Runtime& rt, Value* fr) const override {
    if (base->IsLValue()) return *Field(*base->Ref(rt, fr));
    Value b = base->Eval(rt, fr);
    return *Field(b);
  }
  // Ref returns null when the base has no storage, matching IsLValue, which mirrors the base.
  Value* Ref(Runtime& rt, Value* fr) const override {
    Value* b = base->Ref(rt, fr);
    return b == nullptr ? nullptr : Field(*b);
  }
  Value* Field(const Value& rec) const {
    RecordObj* r = rec.record();
    // A null record payload is a script error.
    if (r == nullptr) throw EScriptError("Invalid record access");
    return &r->fields[static_cast<std::size_t>(index)];
  }
  bool IsLValue() const override { return base->IsLValue(); }
};

// The index is taken relative to the array's low bound. With low 1 and 3 items, index 1 maps to
// item 0 and index 3 to item 2, while 0 or 4 raises a range check error. A null array raises it as
// well.
inline Value* ArrayItem(const Value& arr, std::int64_t idx) {
  ArrayObj* a = arr.array();
  if (a == nullptr) RangeError();
  std::int64_t k = idx - a->low;
  if (k < 0 || k >= static_cast<std::int64_t>(a->items.size())) RangeError();
  return &a->items[static_cast<std::size_t>(k)];
}

struct IndexE final : Expr {
  IndexE(const Type* t, const Expr* b, const Expr* i) : Expr(t), base(b), index(i) {}
  const Expr* base;
  const Expr* index;
  // The base is located before the index is evaluated, on both the storage and the value path.
  Value Eval(Runtime& rt, Value* fr) const override {
    if (base->IsLValue()) {
      const Value* b = base->Ref(rt, fr);
      return *ArrayItem(*b, index->EvalInt(rt, fr));
    }
    Value b = base->Eval(rt, fr);
    return *ArrayItem(b, index->EvalInt(rt, fr));
  }
  double EvalReal(Runtime& rt, Value* fr) const override { return Eval(rt, fr).AsReal(); }
  bool EvalBool(Runtime& rt, Value* fr) const override { return Eval(rt, fr).AsBool(); }
  Value* Ref(Runtime& rt, Value* fr) const override {
    Value* b = base->Ref(rt, fr);
    if (b == nullptr) return nullptr;
    return ArrayItem(*b, index->EvalInt(rt, fr));
  }
  bool IsLValue() const override { return base->IsLValue(); }
};

struct StrIndexE final : Expr {
  StrIndexE(const Type* t, const Expr* b, const Expr* i) : Expr(t), base(b), index(i) { native = NInt; }
  const Expr* base;
  const Expr* index;
  // Strings index from 1. The index is evaluated first, then the base is read through Ref when it
  // has storage and evaluated otherwise. For 'abc', index 2 gives 98 ('b'); index 0 or 4 raises a
  // range check error. The byte is returned as 0..255.
  std::int64_t EvalInt(Runtime& rt, Value* fr) const override {
    std::int64_t i = index->EvalInt(rt, fr);
    if (const Value* ref = base->Ref(rt, fr)) {
      std::string_view s = ref->StrView();
      if (i < 1 || i > static_cast<std::int64_t>(s.size())) RangeError();
      return static_cast<unsigned char>(s[static_cast<std::size_t>(i - 1)]);
    }
    Value v = base->Eval(rt, fr);
    std::string_view s = v.StrView();
    if (i < 1 || i > static_cast<std::int64_t>(s.size())) RangeError();
    return static_cast<unsigned char>(s[static_cast<std::size_t>(i - 1)]);
  }
};

// ---- operators ----------------------------------------------------------

enum class Op : std::uint8_t { Add, Sub, Mul, Div, IDiv, Mod, And, Or, Xor, Shl, Shr, Eq, Ne, Lt, Le, Gt, Ge, In, Is, As };

// The arithmetic runs on uint64 so that overflow wraps instead of being undefined, then DoWrap
// cuts the result to width.
inline std::int64_t IntOp(Op op, std::int64_t a, std::int64_t b, Wrap w) {
  auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  switch (op) {
    case Op::Add: return DoWrap(ua + ub, w);
    case Op::Sub: return DoWrap(ua - ub, w);
    case Op::Mul: return DoWrap(ua * ub, w);
    case Op::IDiv:
    case Op::Mod: {
      // A zero divisor always fails. INT32_MIN div -1 under S32, and INT64_MIN div -1 under S64,
      // raise overflow, and mod gives 0 for them. Any other divisor of -1 negates with wrapping:
      // -128 div -1 under S8 gives DoWrap(128) = -128.
      if (b == 0) throw EScriptError("Division by zero");
      bool wide = w == Wrap::S64;
      std::int64_t minv = wide ? INT64_MIN : INT32_MIN;
      if (b == -1 && a == minv && (w == Wrap::S64 || w == Wrap::S32)) {
        if (op == Op::Mod) return 0;
        throw EScriptError("Integer overflow");
      }
      if (b == -1) return op == Op::Mod ? 0 : DoWrap(0 - ua, w);
      // C++ division truncates toward zero: -7 div 2 is -3 and -7 mod 2 is -1.
      return DoWrap(static_cast<std::uint64_t>(op == Op::IDiv ? a / b : a % b), w);
    }
    case Op::And: return DoWrap(ua & ub, w);
    case Op::Or: return DoWrap(ua | ub, w);
    case Op::Xor: return DoWrap(ua ^ ub, w);
    case Op::Shl: {
      // The shift count is masked to 63 under S64 and to 31 otherwise, so 33 shl becomes 1 shl for
      // 32-bit types.
      unsigned n = static_cast<unsigned>(b) & (w == Wrap::S64 ? 63u : 31u);
      return DoWrap(ua << n, w);
    }
    case Op::Shr: {
      unsigned n = static_cast<unsigned>(b) & (w == Wrap::S64 ? 63u : 31u);
      // Narrower types shift only their low 32 bits, so this is a logical shift: -1 shr 28 under
      // S32 gives 0xFFFFFFFF >> 28 = 15.
      std::uint64_t x = w == Wrap::S64 ? ua : (ua & 0xFFFFFFFFull);
      return DoWrap(x >> n, w);
    }
    // Div and the comparison operators are not integer operations here and yield 0.
    default: return 0;
  }
}

struct IntBinE final : Expr {
  // This is the general node that IntBinFor falls back to for wraps with no specialised template
  // (None, 8 and 16 bits). Both operands are evaluated, left first, before the operator is
  // applied.
  IntBinE(const Type* t, Op o, Wrap w, const Expr* l, const Expr* r) : Expr(t), op(o), wrap(w), lhs(l), rhs(r) { native = NInt; }
  Op op;
  Wrap wrap;
  const Expr* lhs;
  const Expr* rhs;
  std::int64_t EvalInt(Runtime& rt, Value* fr) const override {
    std::int64_t a = lhs->EvalInt(rt, fr);
    std::int64_t b = rhs->EvalInt(rt, fr);
    switch (op) {  // the common ones inline
      case Op::Add: return DoWrap(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b), wrap);
      case Op::Sub: return DoWrap(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b), wrap);
      case Op::And: return DoWrap(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b), wrap);
      case Op::Xor: return DoWrap(static_cast<std::uint64_t>(a) ^ static_cast<std::uint64_t>(b), wrap);
      default: return IntOp(op, a, b, wrap);
    }
  }
};

// Any operator other than the six comparisons yields false.
template <typename T>
inline bool Compare(Op op, const T& a, const T& b) {
  switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
    default: return false;
  }
}

// An integer operand read without a virtual call when it is a local or a
// constant: the hot loops of real scripts are mostly such operations.
struct IntOperand {
  const Expr* e = nullptr;
  int slot = -1;
  std::int64_t k = 0;
  enum Kind : std::uint8_t { Any, Local, Constant } kind = Any;
  // Local and Constant skip the virtual call. A Local reads the slot's raw integer, so it relies
  // on the slot holding an integer payload.
  std::int64_t Get(Runtime& rt, Value* fr) const {
    if (kind == Local) return fr[slot].i();
    if (kind == Constant) return k;
    return e->EvalInt(rt, fr);
  }
};

// The branch is chosen at compile time from op and w. Division, modulo and shifts still go through
// IntOp for its checks.
template <Op op, Wrap w>
inline std::int64_t ApplyInt(std::int64_t a, std::int64_t b) {
  auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  if constexpr (op == Op::Add) return DoWrap(ua + ub, w);
  else if constexpr (op == Op::Sub) return DoWrap(ua - ub, w);
  else if constexpr (op == Op::Mul) return DoWrap(ua * ub, w);
  else if constexpr (op == Op::And) return DoWrap(ua & ub, w);
  else if constexpr (op == Op::Or) return DoWrap(ua | ub, w);
  else if constexpr (op == Op::Xor) return DoWrap(ua ^ ub, w);
  else return IntOp(op, a, b, w);
}

template <Op op, Wrap w>
struct IntBinT final : Expr {
  IntBinT(const Type* t, IntOperand l, IntOperand r) : Expr(t), lhs(l), rhs(r) { native = NInt; }
  IntOperand lhs, rhs;
  std::int64_t EvalInt(Runtime& rt, Value* fr) const override {
    // Holding a in a named variable fixes the order: the left operand is read before the right.
    std::int64_t a = lhs.Get(rt, fr);
    return ApplyInt<op, w>(a, rhs.Get(rt, fr));
  }
};

template <Op op>
struct CmpIntT final : Expr {
  CmpIntT(const Type* t, IntOperand l, IntOperand r) : Expr(t), lhs(l), rhs(r) { native = NBool; }
  IntOperand lhs, rhs;
  bool EvalBool(Runtime& rt, Value* fr) const override {
    std::int64_t a = lhs.Get(rt, fr);
    return Compare(op, a, rhs.Get(rt, fr));
  }
};

struct RealBinE final : Expr {
  RealBinE(const Type* t, Op o, const Expr* l, const Expr* r) : Expr(t), op(o), lhs(l), rhs(r) { native = NReal; }
  Op op;
  const Expr* lhs;
  const Expr* rhs;
  double EvalReal(Runtime& rt, Value* fr) const override {
    double a = lhs->EvalReal(rt, fr), b = rhs->EvalReal(rt, fr);
    switch (op) {
      case Op::Add: return a + b;
      case Op::Sub: return a - b;
      case Op::Mul: return a * b;
      // A zero divisor raises a script error instead of producing an infinity. Operators other
      // than the four arithmetic ones give 0.
      case Op::Div:
        if (b == 0) throw EScriptError("Division by zero");
        return a / b;
      default: return 0;
    }
  }
};

enum class CmpMode : std::uint8_t { Int, Real, Str, Variant, Set, Ref };

bool VariantCompare(Op op, const Value& a, const Value& b);
bool SetCompare(Op op, const Value& a, const Value& b);

struct CmpE final : Expr {
  CmpE(const Type* t, Op o, CmpMode m, const Expr* l, const Expr* r) : Expr(t), op(o), mode(m), lhs(l), rhs(r) { native = NBool; }
  Op op;
  CmpMode mode;
  const Expr* lhs;
  const Expr* rhs;
  bool EvalBool(Runtime& rt, Value* fr) const override {
    switch (mode) {
      case CmpMode::Int: return Compare(op, lhs->EvalInt(rt, fr), rhs->EvalInt(rt, fr));
      case CmpMode::Real: return Compare(op, lhs->EvalReal(rt, fr), rhs->EvalReal(rt, fr));
      // Strings compare as byte sequences through string_view ordering.
      case CmpMode::Str: {
        Value a = lhs->Eval(rt, fr), b = rhs->Eval(rt, fr);
        return Compare(op, a.StrView(), b.StrView());
      }
      case CmpMode::Set: return SetCompare(op, lhs->Eval(rt, fr), rhs->Eval(rt, fr));
      // References are the same only when both the heap pointer and the raw integer agree. Eq
      // returns that result and every other operator returns its negation.
      case CmpMode::Ref: {
        Value a = lhs->Eval(rt, fr), b = rhs->Eval(rt, fr);
        bool same = a.heap() == b.heap() && a.i() == b.i();
        return op == Op::Eq ? same : !same;
      }
      case CmpMode::Variant: return VariantCompare(op, lhs->Eval(rt, fr), rhs->Eval(rt, fr));
    }
    return false;
  }
};

struct LogicE final : Expr {
  LogicE(const Type* t, Op o, const Expr* l, const Expr* r) : Expr(t), op(o), lhs(l), rhs(r) { native = NBool; }
  Op op;
  const Expr* lhs;
  const Expr* rhs;
  bool EvalBool(Runtime& rt, Value* fr) const override {
    switch (op) {
      // And and Or short-circuit; the remaining case (Xor) always evaluates both sides.
      case Op::And: return lhs->EvalBool(rt, fr) && rhs->EvalBool(rt, fr);
      case Op::Or: return lhs->EvalBool(rt, fr) || rhs->EvalBool(rt, fr);
      default: return lhs->EvalBool(rt, fr) != rhs->EvalBool(rt, fr);
    }
  }
};

struct NotE final : Expr {
  // A Boolean operand makes this a logical not; any other operand makes it a bitwise complement,
  // cut to the wrap. For example, not 5 under U8 gives 250.
  NotE(const Type* t, const Expr* x, Wrap w) : Expr(t), e(x), wrap(w) { native = t->kind == TypeKind::Boolean ? NBool : NInt; }
  const Expr* e;
  Wrap wrap;
  bool EvalBool(Runtime& rt, Value* fr) const override { return !e->EvalBool(rt, fr); }
  // Stores, comparisons and Ord read a Boolean through this form too, so it
  // must stay logical there: a bitwise complement turns True into -2.
  std::int64_t EvalInt(Runtime& rt, Value* fr) const override {
    if (native == NBool) return e->EvalBool(rt, fr) ? 0 : 1;
    return DoWrap(~static_cast<std::uint64_t>(e->EvalInt(rt, fr)), wrap);
  }
};

struct NegE final : Expr {
  NegE(const Type* t, const Expr* x, Wrap w) : Expr(t), e(x), wrap(w) { native = t->kind == TypeKind::Real ? NReal : NInt; }
  const Expr* e;
  Wrap wrap;
  std::int64_t EvalInt(Runtime& rt, Value* fr) const override {
    // Negation wraps too: -(-128) under S8 stays -128.
    return DoWrap(0 - static_cast<std::uint64_t>(e->EvalInt(rt, fr)), wrap);
  }
  double EvalReal(Runtime& rt, Value* fr) const override { return -e->EvalReal(rt, fr); }
};

struct ConcatE final : Expr {
  ConcatE(const Type* t, std::vector<const Expr*> p) : Expr(t), parts(std::move(p)) {}
  std::vector<const Expr*> parts;
  Value Eval(Runtime& rt, Value* fr) const override;
};

Value VariantOp(Op op, const Value& a, const Value& b);

struct VariantBinE final : Expr {
  VariantBinE(const Type* t, Op o, const Expr* l, const Expr* r) : Expr(t), op(o), lhs(l), rhs(r) {}
  Op op;
  const Expr* lhs;
  const Expr* rhs;
  // Both operands are evaluated, left first, before VariantOp combines them.
  Value Eval(Runtime& rt, Value* fr) const override { return VariantOp(op, lhs->Eval(rt, fr), rhs->Eval(rt, fr)); }
};

struct SetLitE final : Expr {
  SetLitE(const Type* t, std::vector<std::pair<const Expr*, const Expr*>> r) : Expr(t), ranges(std::move(r)) {}
  std::vector<std::pair<const Expr*, const Expr*>> ranges;
  Value Eval(Runtime& rt, Value* fr) const override;
};

struct SetBinE final : Expr {
  SetBinE(const Type* t, Op o, const Expr* l, const Expr* r) : Expr(t), op(o), lhs(l), rhs(r) {}
  Op op;
  const Expr* lhs;
  const Expr* rhs;
  Value Eval(Runtime& rt, Value* fr) const override;
};

struct InE final : Expr {
  InE(const Type* t, const Expr* e, const Expr* s) : Expr(t), elem(e), set(s) { native = NBool; }
  const Expr* elem;
  const Expr* set;
  bool EvalBool(Runtime& rt, Value* fr) const override {
    std::int64_t v = elem->EvalInt(rt, fr);
    Value s = set->Eval(rt, fr);
    // An element outside 0..255, or a set value with no payload, simply tests false.
    if (v < 0 || v > 255 || s.set() == nullptr) return false;
    return s.set()->bits.test(static_cast<std::size_t>(v));
  }
};

// obj is TClass (a Boolean) and obj as TClass (the object, or an error).
struct ClassTestE final : Expr {
  ClassTestE(const Type* t, const Expr* o, const ClassType* c, bool cast) : Expr(t), obj(o), cls(c), isCast(cast) {
    native = cast ? NValue : NBool;
  }
  const Expr* obj;
  const ClassType* cls;
  bool isCast;
  // is returns false for nil and for a freed object.
  bool EvalBool(Runtime& rt, Value* fr) const override {
    Value v = obj->Eval(rt, fr);
    const ObjectBox* box = v.object();
    return box != nullptr && !box->freed && box->cls->DerivesFrom(cls);
  }
  // as lets nil through and does not look at freed; only an object of an unrelated class fails.
  Value Eval(Runtime& rt, Value* fr) const override {
    if (!isCast) return Value::Bool(EvalBool(rt, fr));
    Value v = obj->Eval(rt, fr);
    const ObjectBox* box = v.object();
    if (box != nullptr && !box->cls->DerivesFrom(cls)) throw EScriptError("Invalid class typecast");
    return v;
  }
};

struct ArrayLitE final : Expr {
  ArrayLitE(const Type* t, std::vector<const Expr*> e) : Expr(t), items(std::move(e)) {}
  std::vector<const Expr*> items;
  Value Eval(Runtime& rt, Value* fr) const override {
    ArrayObj* a;
    // A new array is built on every evaluation. It is recharged after the reserve and before the
    // items are evaluated in order and appended.
    Value v = Fresh(VType::Array, a);
    a->items.reserve(items.size());
    a->Recharge();
    for (const Expr* e : items) a->items.push_back(e->Eval(rt, fr));
    return v;
  }
};

// ---- conversions --------------------------------------------------------

enum class Conv : std::uint8_t {
  IntToReal, CharToStr, ToInt, ToReal, ToStr, ToBool, ToChar, IntWrap, OrdToBool, Copy,
  ZeroBased,  // a static array passed as an open array: indexes from 0
};

struct ConvE final : Expr {
  // The native form follows the conversion kind: Copy, ZeroBased and the string conversions return
  // a Value.
  ConvE(const Type* t, Conv c, const Expr* x, Wrap w = Wrap::None) : Expr(t), conv(c), e(x), wrap(w) {
    switch (c) {
      case Conv::IntToReal:
      case Conv::ToReal: native = NReal; break;
      case Conv::ToInt:
      case Conv::ToChar:
      case Conv::IntWrap: native = NInt; break;
      case Conv::ToBool:
      case Conv::OrdToBool: native = NBool; break;
      default: native = NValue;
    }
  }
  Conv conv;
  const Expr* e;
  Wrap wrap;
  Value Eval(Runtime& rt, Value* fr) const override;
  std::int64_t EvalInt(Runtime& rt, Value* fr) const override;
  double EvalReal(Runtime& rt, Value* fr) const override;
  bool EvalBool(Runtime& rt, Value* fr) const override;
};

// ---- calls --------------------------------------------------------------

// Arguments: for var/out parameters the expression must be assignable and is
// passed as a link; for value ones the (already converted) value.
struct CallE final : Expr {
  CallE(const Type* t, const Routine* r, std::vector<const Expr*> a, const Expr* s = nullptr)
      : Expr(t), routine(r), args(std::move(a)), self(s) {}
  const Routine* routine;
  std::vector<const Expr*> args;
  const Expr* self;
  Value Eval(Runtime& rt, Value* fr) const override;
};

// Calls a procedural variable's routine.
struct IndirectCallE final : Expr {
  IndirectCallE(const Type* t, const Expr* x, std::vector<const Expr*> a) : Expr(t), target(x), args(std::move(a)) {}
  const Expr* target;
  std::vector<const Expr*> args;
  Value Eval(Runtime& rt, Value* fr) const override;
};

struct NewObjectE final : Expr {
  NewObjectE(const Type* t, const ClassType* c, const Routine* r, std::vector<const Expr*> a)
      : Expr(t), cls(c), ctor(r), args(std::move(a)) {}
  const ClassType* cls;
  const Routine* ctor;
  std::vector<const Expr*> args;
  Value Eval(Runtime& rt, Value* fr) const override;
};

struct PropGetE final : Expr {
  PropGetE(const Type* t, const Expr* o, const Property* p, std::vector<const Expr*> idx)
      : Expr(t), obj(o), prop(p), index(std::move(idx)) {}
  const Expr* obj;
  const Property* prop;
  std::vector<const Expr*> index;
  Value Eval(Runtime& rt, Value* fr) const override;
};

enum class Intr : std::uint8_t {
  Length, Copy, Pos, Chr, Ord, Trunc, Round, Int, Frac, AbsInt, AbsReal, SqrInt, SqrReal, Sqrt, Odd,
  Assigned, IntToStr, High, Low, StringOfChar,
};

struct IntrinsicE final : Expr {
  IntrinsicE(const Type* t, Intr k, std::vector<const Expr*> a) : Expr(t), kind(k), args(std::move(a)) {
    // Kinds not listed, such as Copy, IntToStr and StringOfChar, produce a Value.
    switch (k) {
      case Intr::Length: case Intr::Pos: case Intr::Chr: case Intr::Ord: case Intr::Trunc: case Intr::Round:
      case Intr::AbsInt: case Intr::SqrInt: case Intr::High: case Intr::Low:
        native = NInt; break;
      case Intr::Int: case Intr::Frac: case Intr::AbsReal: case Intr::SqrReal: case Intr::Sqrt:
        native = NReal; break;
      case Intr::Odd: case Intr::Assigned:
        native = NBool; break;
      default: native = NValue;
    }
  }
  Intr kind;
  std::vector<const Expr*> args;
  Value Eval(Runtime& rt, Value* fr) const override;
  std::int64_t EvalInt(Runtime& rt, Value* fr) const override;
  double EvalReal(Runtime& rt, Value* fr) const override;
  bool EvalBool(Runtime& rt, Value* fr) const override;
};

// ---- statements ---------------------------------------------------------

struct BlockS final : Stmt {
  std::vector<const Stmt*> body;
  Flow Exec(Runtime& rt, Value* fr) const override {
    // The first flow other than Normal stops the block and is handed to the caller unchanged.
    for (const Stmt* s : body) {
      Flow f = s->Exec(rt, fr);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }
};

struct AssignS final : Stmt {
  AssignS(const Expr* t, const Expr* v, bool copy) : target(t), value(v), deep(copy) {}
  const Expr* target;
  const Expr* value;
  bool deep;
  Flow Exec(Runtime& rt, Value* fr) const override {
    // The value is evaluated before the target's storage is located, so index expressions in the
    // target run after the right-hand side. A deep copy is made only when the node was built with
    // copy set.
    Value v = value->Eval(rt, fr);
    Value* dst = target->Ref(rt, fr);
    if (deep) v = DeepCopyCounted(rt, v);
    *dst = std::move(v);
    return Flow::Normal;
  }
};

// Integer stores into a local straight from the unboxed form.
struct AssignIntLocalS final : Stmt {
  AssignIntLocalS(int s, const Expr* v, Wrap w) : slot(s), value(v), wrap(w) {}
  int slot;
  const Expr* value;
  Wrap wrap;
  Flow Exec(Runtime& rt, Value* fr) const override {
    // The value is wrapped to the variable's width before it is stored, so an out-of-range result
    // never reaches the slot.
    fr[slot].SetRawInt(DoWrap(static_cast<std::uint64_t>(value->EvalInt(rt, fr)), wrap));
    return Flow::Normal;
  }
};

// s := s + x appends in place when the string is not shared.
struct AppendS final : Stmt {
  AppendS(const Expr* t, std::vector<const Expr*> p) : target(t), parts(std::move(p)) {}
  const Expr* target;
  std::vector<const Expr*> parts;
  Flow Exec(Runtime& rt, Value* fr) const override;
};

struct StrCharAssignS final : Stmt {
  StrCharAssignS(const Expr* t, const Expr* i, const Expr* v) : target(t), index(i), value(v) {}
  const Expr* target;
  const Expr* index;
  const Expr* value;
  Flow Exec(Runtime& rt, Value* fr) const override;
};

struct PropSetS final : Stmt {
  PropSetS(const Expr* o, const Property* p, std::vector<const Expr*> idx, const Expr* v)
      : obj(o), prop(p), index(std::move(idx)), value(v) {}
  const Expr* obj;
  const Property* prop;
  std::vector<const Expr*> index;
  const Expr* value;
  Flow Exec(Runtime& rt, Value* fr) const override;
};

struct ExprS final : Stmt {
  explicit ExprS(const Expr* x) : e(x) {}
  const Expr* e;
  Flow Exec(Runtime& rt, Value* fr) const override {
    e->Eval(rt, fr);
    return Flow::Normal;
  }
};

struct IfS final : Stmt {
  const Expr* cond = nullptr;
  const Stmt* then = nullptr;
  const Stmt* otherwise = nullptr;
  const IfS* elseIf = nullptr;  // `else if`: followed in a loop, so long chains never recurse
  Flow Exec(Runtime& rt, Value* fr) const override {
    // An else-if chain is walked in this loop, so each link costs no extra stack. The first true
    // condition runs its then part; if none is true, the last link's else part runs.
    for (const IfS* s = this;; s = s->elseIf) {
      if (s->cond->EvalBool(rt, fr)) return s->then ? s->then->Exec(rt, fr) : Flow::Normal;
      if (s->elseIf == nullptr) return s->otherwise ? s->otherwise->Exec(rt, fr) : Flow::Normal;
    }
  }
};

struct WhileS final : Stmt {
  const Expr* cond = nullptr;
  const Stmt* body = nullptr;
  Flow Exec(Runtime& rt, Value* fr) const override {
    while (cond->EvalBool(rt, fr)) {
      // Each iteration is counted before the body, which lets the step limit and the clock stop an
      // empty or endless loop. Continue just falls through to the next test.
      rt.Step();
      if (body) {
        Flow f = body->Exec(rt, fr);
        if (f == Flow::Break) break;
        if (f == Flow::Exit) return f;
      }
    }
    return Flow::Normal;
  }
};

struct RepeatS final : Stmt {
  const Expr* cond = nullptr;
  const Stmt* body = nullptr;
  Flow Exec(Runtime& rt, Value* fr) const override {
    // The body always runs at least once, and the loop ends when the condition becomes true.
    do {
      rt.Step();
      Flow f = body->Exec(rt, fr);
      if (f == Flow::Break) break;
      if (f == Flow::Exit) return f;
    } while (!cond->EvalBool(rt, fr));
    return Flow::Normal;
  }
};

struct ForS final : Stmt {
  const Expr* var = nullptr;  // assignable ordinal
  const Expr* from = nullptr;
  const Expr* to = nullptr;
  bool down = false;
  const Stmt* body = nullptr;
  VType vtype = VType::Integer;
  int localSlot = -1;  // the common case: a local counter
  Flow Exec(Runtime& rt, Value* fr) const override {
    // Both bounds are evaluated once, before the first iteration. A range that runs the wrong way,
    // such as 3 to 1, returns without touching the counter.
    std::int64_t a = from->EvalInt(rt, fr);
    std::int64_t b = to->EvalInt(rt, fr);
    if (down ? a < b : a > b) return Flow::Normal;
    for (std::int64_t i = a;; down ? --i : ++i) {
      // The counter is written from i on every iteration, so an assignment to it inside the body
      // does not change how often the loop runs. If its slot holds a different payload type, it is
      // first replaced by a value of vtype.
      Value* v = localSlot >= 0 ? &fr[localSlot] : var->Ref(rt, fr);
      if (v->type() != vtype) *v = vtype == VType::Integer ? Value::Int(i) : vtype == VType::Char ? Value::Char(static_cast<unsigned char>(i)) : Value::Bool(i != 0);
      v->SetRawInt(i);
      rt.Step();
      if (body) {
        Flow f = body->Exec(rt, fr);
        if (f == Flow::Break) break;
        if (f == Flow::Exit) return f;
      }
      // The loop ends by comparing i with the bound after the body, not by stepping past it, so a
      // bound at the integer limit never overflows. For example, 1 to 3 runs 1, 2, 3 and stops at
      // 3.
      if (i == b) break;
    }
    return Flow::Normal;
  }
};

struct CaseS final : Stmt {
  struct Branch {
    // Each pair is an inclusive low and high label.
    std::vector<std::pair<Value, Value>> labels;  // ranges, inclusive
    const Stmt* body;
  };
  const Expr* selector = nullptr;
  bool byString = false;
  std::vector<Branch> branches;
  const Stmt* otherwise = nullptr;
  Flow Exec(Runtime& rt, Value* fr) const override;
};

struct TryExceptS final : Stmt {
  struct Handler {
    const ClassType* cls = nullptr;
    int slot = -1;  // the `on E:` variable, or none
    const Stmt* body = nullptr;
  };
  const Stmt* body = nullptr;
  const Stmt* handler = nullptr;   // a plain except part: runs for every error
  std::vector<Handler> handlers;   // or `on` clauses, the first that matches runs
  const Stmt* otherwise = nullptr;  // their `else` part
  const ClassType* exceptionClass = nullptr;
  Flow Exec(Runtime& rt, Value* fr) const override;
};

struct TryFinallyS final : Stmt {
  const Stmt* body = nullptr;
  const Stmt* fin = nullptr;
  Flow Exec(Runtime& rt, Value* fr) const override;
};

struct RaiseS final : Stmt {
  const Expr* e = nullptr;  // null: re-raise
  Flow Exec(Runtime& rt, Value* fr) const override;
};

struct FlowS final : Stmt {
  // Returns its flow so that the enclosing loop or routine acts on it.
  explicit FlowS(Flow flow) : f(flow) {}
  Flow f;
  Flow Exec(Runtime&, Value*) const override { return f; }
};

struct WithS final : Stmt {
  int slot = 0;
  const Expr* target = nullptr;
  bool link = false;
  const Stmt* body = nullptr;
  Flow Exec(Runtime& rt, Value* fr) const override {
    // The target is evaluated once, on entry. When link is set the slot holds a reference, so the
    // body reads and writes the target's own storage; otherwise it holds the evaluated value.
    fr[slot] = link ? Value::RefTo(target->Ref(rt, fr)) : target->Eval(rt, fr);
    return body ? body->Exec(rt, fr) : Flow::Normal;
  }
};

enum class StrOp : std::uint8_t { SetLength, Delete, Insert, Inc, Dec, Include, Exclude };

struct IntrinsicS final : Stmt {
  IntrinsicS(StrOp k, const Expr* t, std::vector<const Expr*> a, Wrap w = Wrap::None)
      : kind(k), target(t), args(std::move(a)), wrap(w) {}
  StrOp kind;
  const Expr* target;
  std::vector<const Expr*> args;
  Wrap wrap;
  const Type* elemType = nullptr;  // SetLength of arrays: the item type
  Flow Exec(Runtime& rt, Value* fr) const override;
};

}  // namespace pelk::script
