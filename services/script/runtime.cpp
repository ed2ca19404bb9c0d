// The run side of the script host: one call's state and the node bodies that
// are too large to sit in the node header.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "services/script/internal/nodes.h"

namespace pelk::script {
namespace {

// Number of steps between slow checks of the stop request and the clock. 1 << 16 is 65536, so with
// MaxSteps at 100000 the first check falls at step 65536 and the next at min(65536 + 65536,
// 100000) = 100000.
constexpr std::uint64_t kCheckEvery = 1u << 16;

// Rebuilds a tagged value from a raw ordinal according to the static type. Any nonzero value
// becomes true for booleans. Chars keep only the low byte, so 300 becomes 44. Every other kind,
// enums included, stays an integer.
Value OrdValue(const Type* t, std::int64_t v) {
  switch (t->kind) {
    case TypeKind::Boolean: return Value::Bool(v != 0);
    case TypeKind::Char: return Value::Char(static_cast<unsigned char>(v));
    default: return Value::Int(v);
  }
}

// Inverse of OrdValue: integer, char and boolean values hand back their stored ordinal as is, and
// every other kind goes through AsInt.
std::int64_t RawOrd(const Value& v) {
  switch (v.type()) {
    case VType::Integer:
    case VType::Char:
    case VType::Boolean: return v.i();
    default: return v.AsInt();
  }
}

// Every path that touches an instance's native state goes through here, so a nil or already freed
// object becomes a script error instead of a dereference of released state.
ObjectBox* LiveBox(const Value& self) {
  ObjectBox* box = self.object();
  if (box == nullptr) throw EScriptError("Access violation: the object is nil");
  if (box->freed) throw EScriptError("Access violation: the object was freed");
  return box;
}

// Chars count as text so that a char and a string compare and concatenate as strings in the
// variant helpers below.
bool IsTextual(const Value& v) { return v.type() == VType::String || v.type() == VType::Char; }

}  // namespace

// Clears the nodes, routines and initial values before deleting the immortal payloads, so nothing
// that still refers to a payload outlives it.
CompiledScript::~CompiledScript() {
  // Nodes and routines hold values that point at the immortal payloads.
  stmts.clear();
  exprs.clear();
  routines.clear();
  globalInits.clear();
  // Newest first: a constant array is listed after its items and reads their
  // counts as it goes.
  for (auto it = immortals.rbegin(); it != immortals.rend(); ++it) delete *it;
}

// ---- Runtime ------------------------------------------------------------

Runtime::Runtime(const CompiledScript& c, const RunOptions& options)
    : code(c), budget_(MemoryBudget::Current()), limits_(options.limits), stop_(options.stop) {
  // Each global first takes its type's default, then the compiled initial values overwrite their
  // slots, so every slot in globalInits must index into globalTypes.
  globals.reserve(code.globalTypes.size());
  for (const Type* t : code.globalTypes) globals.push_back(DefaultValue(t));
  for (const auto& [slot, v] : code.globalInits) globals[static_cast<std::size_t>(slot)] = v;
  // Puts the first slow check at 65536 steps, or at MaxSteps when that is smaller, so a small step
  // limit is caught exactly rather than up to 65535 steps late.
  nextCheck_ = std::min<std::uint64_t>(kCheckEvery, limits_.MaxSteps);
  // A limit beyond a day means none (and keeps the clock arithmetic in range).
  constexpr std::int64_t kDay = 24ll * 3600 * 1000;
  // Zero or a negative limit also means no deadline. With MaxMilliseconds at 1500 the deadline is
  // now plus 1.5 seconds. Otherwise it is time_point::max, which CheckNow's comparison can never
  // pass.
  deadline_ = limits_.MaxMilliseconds > 0 && limits_.MaxMilliseconds < kDay
                  ? std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.MaxMilliseconds)
                  : std::chrono::steady_clock::time_point::max();
}

// Marking each box freed after dropping its state also makes any value still held outside the call
// fail LiveBox instead of reaching a released object.
Runtime::~Runtime() {
  // Native state may hold values that point at other instances; dropping every
  // state first breaks such cycles before the boxes go.
  for (Value& v : objects_) {
    if (ObjectBox* b = v.object()) {
      b->obj.reset();
      b->freed = true;
    }
  }
}

// The stop request is checked before the clock, so an abort reports "Aborted" even when the
// deadline has also passed.
void Runtime::CheckNow() const {
  if (stop_.stop_requested()) throw ELimitError("Aborted");
  if (std::chrono::steady_clock::now() > deadline_) throw ELimitError("Time limit exceeded");
}

// The step limit is tested before the clock. The next check is then capped at MaxSteps, so the
// check that lands on MaxSteps itself raises the step limit error.
void Runtime::SlowCheck() {
  if (steps_ >= limits_.MaxSteps) throw ELimitError("Step limit exceeded");
  CheckNow();
  nextCheck_ = std::min<std::uint64_t>(steps_ + kCheckEvery, limits_.MaxSteps);
}

// The depth counter is raised first and taken back on every failure path, so a caught limit error
// leaves depth_ balanced even though no LeaveCall will follow.
void Runtime::EnterCall(int frameSlots) {
  if (++depth_ > limits_.MaxCallDepth) {
    --depth_;
    throw ELimitError("Call depth limit exceeded");
  }
  if (budget_ != nullptr) {
    try {
      budget_->Add(FrameBytes(frameSlots));
    } catch (...) {
      // Add has already counted the frame before throwing, so the same amount is subtracted again.
      // A negative delta never throws, so this undo cannot fail itself.
      budget_->Add(-FrameBytes(frameSlots));
      --depth_;
      throw;
    }
  }
  // Each call also counts as one step, so deep recursion without loops still reaches the step
  // limit.
  Step();
}

// used_ changes before the test, so a failed Add leaves its delta counted and the caller has to
// take it back. Only growth can throw: a release always succeeds, even while used_ is above max_.
void MemoryBudget::Add(std::int64_t delta) {
  used_ += delta;
  if (delta > 0 && used_ > max_) throw ELimitError("Memory limit exceeded");
}

Value Runtime::NewObject(const ClassType* cls) {
  // Every instance stays listed until the call ends, so their number is bounded
  // like the items of an array.
  if (static_cast<std::int64_t>(objects_.size()) >= limits_.MaxArrayItems) throw ELimitError("Object limit exceeded");
  auto* box = new ObjectBox;
  Value v = Value::Heap(VType::Object, box);
  // The box is charged its own size plus a flat 64 bytes. RechargeObject later adds the native
  // state's Bytes to that figure.
  box->Charge(sizeof(ObjectBox) + 64);
  box->cls = cls;
  const ClassType* c = cls;
  while (c != nullptr && c->create == nullptr) c = c->parent;
  box->obj = c != nullptr ? c->create() : std::make_unique<NativeObject>();
  // The listed value keeps the box alive until the runtime ends, which is what lets the destructor
  // drop every native state.
  objects_.push_back(v);
  return v;
}

// ---- CallContext ----------------------------------------------------------

NativeObject* CallContext::SelfObject() const {
  // Only a method call has a self. Raise throws, so a null self never reaches LiveBox.
  if (self_ == nullptr) Raise("Not a method call");
  return LiveBox(*self_)->obj.get();
}

Value CallContext::NewObject(std::string_view className) const {
  // Looks through the script's own classes first, then down the library chain, comparing names
  // without case. The first match wins, so a script class shadows a library class of the same
  // name.
  for (const CompiledScript* code = &rt_.code; code != nullptr; code = code->library.get()) {
    for (const auto& c : code->classes) {
      if (EqualsNoCase(c->name, className)) return rt_.NewObject(c.get());
    }
  }
  // Raise always throws, so control never falls off the end of this non-void function.
  Raise(fmt::format("Unknown class {}", className));
}

Value CallContext::CallProc(const Value& proc, std::vector<Value> args) const {
  const auto* r = static_cast<const Routine*>(proc.proc());
  if (r == nullptr) Raise("Access violation: the routine is nil");
  // The argument count must match the parameter list exactly. Raise throws before any frame is
  // built.
  if (args.size() != r->sig.params.size()) Raise(fmt::format("{} expects {} arguments", r->name, r->sig.params.size()));
  // args is owned by this call, so CallRoutine may move the values out of it into a script
  // routine's frame. No self is passed, so methods cannot be called this way.
  return CallRoutine(rt_, r, args.data(), static_cast<int>(args.size()), nullptr);
}

void CallContext::Raise(std::string message) const { throw EScriptError(std::move(message)); }
// These helpers only forward to the runtime, so native code is held to the same string, step, work
// and clock limits as script code.
void CallContext::CheckSize(std::size_t items) const { rt_.CheckString(items); }
void CallContext::Tick(std::uint64_t steps) const { rt_.AddSteps(steps); }
void CallContext::Work(std::size_t bytes) const { rt_.Work(bytes); }
void CallContext::CheckLimits() const { rt_.CheckNow(); }

// ---- values ---------------------------------------------------------------

Value DefaultValue(const Type* t) {
  switch (t->kind) {
    case TypeKind::Integer:
    case TypeKind::Enum: return Value::Int(0);
    case TypeKind::Boolean: return Value::Bool(false);
    case TypeKind::Char: return Value::Char(0);
    case TypeKind::Real: return Value::Real(0);
    case TypeKind::String: return Value::Str(std::string());
    case TypeKind::Variant:
    case TypeKind::Void: return Value();
    case TypeKind::Set: return Value::Heap(VType::Set, nullptr);
    case TypeKind::Array: {
      ArrayObj* a;
      Value v = Fresh(VType::Array, a);
      a->fixed = true;
      a->low = t->low;
      // A static array spans low..high, so bounds 1..10 give 10 items. The storage is reserved and
      // charged by Recharge before any item is built.
      a->items.reserve(static_cast<std::size_t>(t->high - t->low + 1));
      a->Recharge();
      // Every element gets its own default, so nested records or arrays in a static array are
      // separate values rather than shared ones.
      for (std::int64_t i = t->low; i <= t->high; ++i) a->items.push_back(DefaultValue(t->elem));
      return v;
    }
    case TypeKind::DynArray:
    case TypeKind::OpenArray: return Value::Heap(VType::Array, nullptr);
    case TypeKind::Record: {
      RecordObj* r;
      Value v = Fresh(VType::Record, r);
      r->fields.reserve(t->fields.size());
      r->Recharge();
      for (const Field& f : t->fields) r->fields.push_back(DefaultValue(f.type));
      return v;
    }
    case TypeKind::Class:
    case TypeKind::Interface: return Value::Nil();
    case TypeKind::Pointer: return Value::Int(0);
    case TypeKind::Proc: return Value::Proc(nullptr);
  }
  // Reached only for a kind missing from the switch above. It yields an empty value.
  return Value();
}

// A nil set payload reads as the empty set. Le is the subset test: with x = {1,2} and y = {1,2,3},
// x & ~y has no bits, so the result is true. Ge is the mirror test. Any other operator yields
// false.
bool SetCompare(Op op, const Value& a, const Value& b) {
  std::bitset<256> x, y;
  if (a.set()) x = a.set()->bits;
  if (b.set()) y = b.set()->bits;
  switch (op) {
    case Op::Eq: return x == y;
    case Op::Ne: return x != y;
    case Op::Le: return (x & ~y).none();
    case Op::Ge: return (y & ~x).none();
    default: return false;
  }
}

bool VariantCompare(Op op, const Value& a, const Value& b) {
  // Two texts compare as strings. A text against a number compares both as reals, so '10' against
  // 9 compares 10.0 with 9.0. Anything else compares raw ordinals.
  if (IsTextual(a) && IsTextual(b)) return Compare(op, a.StrView(), b.StrView());
  if (a.type() == VType::Real || b.type() == VType::Real || IsTextual(a) || IsTextual(b))
    return Compare(op, a.AsReal(), b.AsReal());
  return Compare(op, RawOrd(a), RawOrd(b));
}

Value VariantOp(Op op, const Value& a, const Value& b) {
  // Only two texts concatenate. A text with a number falls through to the numeric handling below.
  if (op == Op::Add && IsTextual(a) && IsTextual(b)) {
    std::string s(a.StrView());
    s += b.StrView();
    return Value::Str(std::move(s));
  }
  // Two booleans use logical rules. Any other operand pair is converted by AsInt and combined
  // bitwise with 64-bit signed wrapping.
  if (op == Op::And || op == Op::Or || op == Op::Xor) {
    if (a.type() == VType::Boolean && b.type() == VType::Boolean) {
      bool x = a.i() != 0, y = b.i() != 0;
      return Value::Bool(op == Op::And ? (x && y) : op == Op::Or ? (x || y) : (x != y));
    }
    return Value::Int(IntOp(op, a.AsInt(), b.AsInt(), Wrap::S64));
  }
  // Div always gives a real result, even for two integers: 7 / 2 yields 3.5.
  bool real = op == Op::Div || a.type() == VType::Real || b.type() == VType::Real;
  // When both sides convert with AsInt the result stays an integer, so '12' + 3 gives 15. If
  // either conversion throws a script error, the operation is redone in reals.
  if (!real && (IsTextual(a) || IsTextual(b))) {
    // A text that is not a whole number turns the operation into a real one.
    std::int64_t x = 0, y = 0;
    try {
      x = a.AsInt();
      y = b.AsInt();
    } catch (const EScriptError&) {
      real = true;
    }
    if (!real) return Value::Int(IntOp(op, x, y, Wrap::S64));
  }
  if (real) {
    // Integer-only operators cannot take real operands, so they are refused rather than truncated.
    if (op == Op::IDiv || op == Op::Mod || op == Op::Shl || op == Op::Shr) throw EScriptError("Invalid variant operation");
    double x = a.AsReal(), y = b.AsReal();
    switch (op) {
      case Op::Add: return Value::Real(x + y);
      case Op::Sub: return Value::Real(x - y);
      case Op::Mul: return Value::Real(x * y);
      // Div, and any operator not listed, divides. Only a zero divisor is rejected, so infinities
      // and NaN never come out of this path.
      default:
        if (y == 0) throw EScriptError("Division by zero");
        return Value::Real(x / y);
    }
  }
  // Neither side is real or text, so chars and booleans join the arithmetic by their ordinals.
  return Value::Int(IntOp(op, RawOrd(a), RawOrd(b), Wrap::S64));
}

// ---- Expr defaults --------------------------------------------------------

Value Expr::Eval(Runtime& rt, Value* fr) const {
  switch (native) {
    case NInt: return OrdValue(type, EvalInt(rt, fr));
    case NReal: return Value::Real(EvalReal(rt, fr));
    case NBool: return Value::Bool(EvalBool(rt, fr));
    case NValue: break;
  }
  throw EScriptError("Internal error: expression without a value");
}

std::int64_t Expr::EvalInt(Runtime& rt, Value* fr) const {
  // Booleans widen to 0 or 1 without building a Value.
  if (native == NBool) return EvalBool(rt, fr) ? 1 : 0;
  return RawOrd(Eval(rt, fr));
}

double Expr::EvalReal(Runtime& rt, Value* fr) const {
  // Integer nodes convert directly. Every other kind goes through a full value and AsReal.
  if (native == NInt) return static_cast<double>(EvalInt(rt, fr));
  return Eval(rt, fr).AsReal();
}

bool Expr::EvalBool(Runtime& rt, Value* fr) const {
  // For integer nodes any nonzero result counts as true.
  if (native == NInt) return EvalInt(rt, fr) != 0;
  return Eval(rt, fr).AsBool();
}

// ---- expressions ------------------------------------------------------------

namespace {

// A char part is appended as a single byte without building a string value. Other parts are
// charged as work by their length. The total is checked after each part, so an oversized result
// fails as soon as it passes the limit.
void AppendPart(Runtime& rt, std::string& out, const Expr* e, Value* fr) {
  if (e->type->kind == TypeKind::Char) {
    out.push_back(static_cast<char>(e->EvalInt(rt, fr)));
  } else {
    Value v = e->Eval(rt, fr);
    out.append(v.StrView());
    rt.Work(v.StrView().size());
  }
  rt.CheckString(out.size());
}

}  // namespace

// Builds the whole result locally, so parts that read the same variable see its value from before
// this expression.
Value ConcatE::Eval(Runtime& rt, Value* fr) const {
  std::string s;
  for (const Expr* p : parts) AppendPart(rt, s, p, fr);
  return Value::Str(std::move(s));
}

Flow AppendS::Exec(Runtime& rt, Value* fr) const {
  // Parts may read the target itself (s := s + s), so they are built first.
  if (parts.size() == 1 && parts[0]->type->kind == TypeKind::Char) {
    char c = static_cast<char>(parts[0]->EvalInt(rt, fr));
    // The reference is taken only after the char has been evaluated, and the limit is checked
    // before the push, so an over-long string fails without growing.
    Value* v = target->Ref(rt, fr);
    std::string& s = v->MutableStr();
    rt.CheckString(s.size() + 1);
    const std::size_t capacity = s.capacity();
    s.push_back(c);
    // StrGrown is called only when the push reallocated. Appending to a short string that still
    // has spare capacity skips it.
    if (s.capacity() != capacity) v->StrGrown();
    return Flow::Normal;
  }
  std::string tail;
  // Every part is evaluated into tail before the target is touched, so a part that reads the
  // target sees its old contents.
  for (const Expr* p : parts) AppendPart(rt, tail, p, fr);
  Value* v = target->Ref(rt, fr);
  std::string& s = v->MutableStr();
  // The limit is checked on the combined length before the append, so a failing append leaves the
  // target unchanged.
  rt.CheckString(s.size() + tail.size());
  s += tail;
  v->StrGrown();
  return Flow::Normal;
}

// A single element has a null hi and counts as the range a..a. Only the ends are range checked, so
// an inverted range such as 5..3 adds no elements and raises no error.
Value SetLitE::Eval(Runtime& rt, Value* fr) const {
  SetObj* so;
  Value v = Fresh(VType::Set, so);
  for (const auto& [lo, hi] : ranges) {
    std::int64_t a = lo->EvalInt(rt, fr);
    std::int64_t b = hi ? hi->EvalInt(rt, fr) : a;
    if (a < 0 || b > 255) RangeError();
    for (std::int64_t i = a; i <= b; ++i) so->bits.set(static_cast<std::size_t>(i));
  }
  return v;
}

// Always builds a fresh set, so neither operand is changed. Add is union, Sub is difference, and
// every other operator is intersection.
Value SetBinE::Eval(Runtime& rt, Value* fr) const {
  Value a = lhs->Eval(rt, fr), b = rhs->Eval(rt, fr);
  SetObj* so;
  Value v = Fresh(VType::Set, so);
  std::bitset<256> x, y;
  if (a.set()) x = a.set()->bits;
  if (b.set()) y = b.set()->bits;
  switch (op) {
    case Op::Add: so->bits = x | y; break;
    case Op::Sub: so->bits = x & ~y; break;
    default: so->bits = x & y; break;
  }
  return v;
}

Value ConvE::Eval(Runtime& rt, Value* fr) const {
  switch (conv) {
    case Conv::CharToStr: {
      char c = static_cast<char>(e->EvalInt(rt, fr));
      // A char converts to a one-byte string.
      return Value::Str(std::string(1, c));
    }
    case Conv::ToStr: {
      Value v = e->Eval(rt, fr);
      // A value that is already a string is returned as it is. Any other value goes through
      // AsString.
      if (v.type() == VType::String) return v;
      return Value::Str(v.AsString());
    }
    case Conv::Copy: return e->Eval(rt, fr).DeepCopy();
    // A fresh array receives the source's items. Storage is reserved and charged before the copy.
    // A nil source gives an empty array.
    case Conv::ZeroBased: {
      Value v = e->Eval(rt, fr);
      ArrayObj* copy;
      Value out = Fresh(VType::Array, copy);
      if (const ArrayObj* src = v.array()) {
        copy->items.reserve(src->items.size());
        copy->Recharge();
        copy->items = src->items;
      }
      return out;
    }
    // Other conversions produce a native result, so the base Eval wraps whatever the overridden
    // evaluator returns.
    default: return Expr::Eval(rt, fr);
  }
}

std::int64_t ConvE::EvalInt(Runtime& rt, Value* fr) const {
  switch (conv) {
    // The value is converted by AsInt, then DoWrap fits it to the target's width as given by wrap.
    // IntWrap does the same starting from an integer that is already native.
    case Conv::ToInt: return DoWrap(static_cast<std::uint64_t>(e->Eval(rt, fr).AsInt()), wrap);
    case Conv::ToChar: return e->Eval(rt, fr).AsChar();
    case Conv::IntWrap: return DoWrap(static_cast<std::uint64_t>(e->EvalInt(rt, fr)), wrap);
    case Conv::ToBool:
    // Both boolean conversions report 0 or 1 through EvalBool, where the real conversion happens.
    case Conv::OrdToBool: return EvalBool(rt, fr) ? 1 : 0;
    default: return Expr::EvalInt(rt, fr);
  }
}

double ConvE::EvalReal(Runtime& rt, Value* fr) const {
  switch (conv) {
    // IntToReal stays native the whole way, while ToReal converts a full value with AsReal.
    case Conv::IntToReal: return static_cast<double>(e->EvalInt(rt, fr));
    case Conv::ToReal: return e->Eval(rt, fr).AsReal();
    default: return Expr::EvalReal(rt, fr);
  }
}

bool ConvE::EvalBool(Runtime& rt, Value* fr) const {
  switch (conv) {
    case Conv::ToBool: return e->Eval(rt, fr).AsBool();
    // OrdToBool treats any nonzero ordinal as true, so 2 gives true.
    case Conv::OrdToBool: return e->EvalInt(rt, fr) != 0;
    default: return Expr::EvalBool(rt, fr);
  }
}

// ---- calls ----------------------------------------------------------------

namespace {

// Frames and native argument lists of up to 16 values live on the stack. Larger ones go to a
// vector.
constexpr int kInlineSlots = 16;

// Converts a native routine's result to the declared type, so script code can
// rely on the representation its static type promises.
void FixResult(const Type* t, Value& v) {
  // A null type stands for a routine with no result, so the value is left untouched.
  if (t == nullptr) return;
  switch (t->kind) {
    case TypeKind::Integer:
    case TypeKind::Enum:
      if (v.type() != VType::Integer) v = Value::Int(v.AsInt());
      break;
    case TypeKind::Boolean:
      if (v.type() != VType::Boolean) v = Value::Bool(v.AsBool());
      break;
    case TypeKind::Char:
      if (v.type() != VType::Char) v = Value::Char(v.AsChar());
      break;
    case TypeKind::Real:
      if (v.type() != VType::Real) v = Value::Real(v.AsReal());
      break;
    case TypeKind::String:
      if (v.type() != VType::String) v = Value::Str(v.AsString());
      break;
    case TypeKind::Class:
      // A class-typed result that is not an object becomes nil. Kinds not listed here are kept as
      // the native routine returned them.
      if (v.type() != VType::Object) v = Value::Nil();
      break;
    default: break;
  }
}

Value CallHostMethod(const Routine* r, Value* self) {
  // TObject's own methods work without a row body.
  if (EqualsNoCase(r->name, "Free") || EqualsNoCase(r->name, "Destroy")) {
    // Freeing a nil object, or calling with no self, does nothing. Freeing the same instance a
    // second time is an error. The box itself stays listed, and only its state is dropped.
    if (self != nullptr) {
      if (ObjectBox* box = self->object()) {
        if (box->freed) throw EScriptError("Access violation: the object was freed");
        box->obj.reset();
        box->freed = true;
      }
    }
    return Value();
  }
  // ClassName requires a live instance and reports the script-visible class, not the native one.
  if (EqualsNoCase(r->name, "ClassName") && self != nullptr) return Value::Str(std::string(LiveBox(*self)->cls->name));
  // A constructor with no native body succeeds with an empty result, so the new object keeps its
  // default state.
  if (r->isConstructor) return Value();
  throw EScriptError(fmt::format("{} is not available", r->name));
}

// Non-objects are ignored. The charge is the box plus 64 bytes plus the native state's Bytes. A
// freed box has no state, so it is charged only the base amount.
void RechargeObject(const Value* v) {
  if (v == nullptr) return;
  ObjectBox* box = v->object();
  if (box == nullptr) return;
  box->Charge(sizeof(ObjectBox) + 64 + (box->obj != nullptr ? box->obj->Bytes() : 0));
}

}  // namespace

Value DeepCopyCounted(Runtime& rt, const Value& v) {
  // Only fixed arrays add steps, one per 16 items, so a 1000-item array costs 62 steps before
  // DeepCopy runs.
  if (const ArrayObj* a = v.array(); a != nullptr && a->fixed) rt.AddSteps(a->items.size() / 16);
  return v.DeepCopy();
}

namespace {

Value CallNative(Runtime& rt, const Routine* r, Value* args, int count, Value* self) {
  rt.Step();
  // A routine with no body falls back to the built-in methods when it belongs to a class. A free
  // routine without a body is unavailable.
  if (r->fn == nullptr) {
    if (r->owner != nullptr) return CallHostMethod(r, self);
    throw EScriptError(fmt::format("{} is not available", r->name));
  }
  // Constructors run on a new box and skip the check. Every other method needs a live self.
  if (self != nullptr && !r->isConstructor) LiveBox(*self);
  // A routine scans its text arguments at most a few times: charging their
  // size up front keeps a loop of calls over huge strings inside the limits.
  for (int i = 0; i < count; ++i) {
    // var and out arguments arrive as references, so their target's length is what gets charged.
    const Value& a = args[i].type() == VType::Ref ? *args[i].ref() : args[i];
    if (a.type() == VType::String) rt.Work(a.StrView().size());
  }
  // The result starts as the declared type's default, so a native routine that never sets it
  // returns that default.
  Value result = r->sig.result ? DefaultValue(r->sig.result) : Value();
  CallContext ctx(rt, args, count, self, &result);
  // Script and limit errors pass through unchanged. Out of memory becomes a limit error. The text
  // of any other std::exception becomes a script error.
  try {
    r->fn(ctx);
  } catch (const EScriptError&) {
    throw;
  } catch (const ELimitError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw ELimitError("Out of memory");
  } catch (const std::exception& e) {
    throw EScriptError(e.what());
  }
  // The declared type is enforced before the result's length is charged as work.
  FixResult(r->sig.result, result);
  if (result.type() == VType::String) rt.Work(result.StrView().size());
  // Native state grows behind the script's back (a list's lines, a stream's
  // bytes); the instance and any object argument are weighed again.
  RechargeObject(self);
  // Objects passed by reference are weighed through the referenced value.
  for (int i = 0; i < count; ++i) RechargeObject(args[i].type() == VType::Ref ? args[i].ref() : &args[i]);
  return result;
}

// LeaveCall runs on every exit from the body, including throws. If EnterCall itself throws, the
// guard is never built, which fits EnterCall undoing its own changes.
struct DepthGuard {
  DepthGuard(Runtime& r, int s) : rt(r), slots(s) { rt.EnterCall(slots); }
  ~DepthGuard() { rt.LeaveCall(slots); }
  Runtime& rt;
  int slots;
};

Value RunScriptBody(Runtime& rt, const Routine* r, Value* frame, int given) {
  // The call is entered before the locals are built, so the depth and memory limits fail before
  // any work is done for the frame.
  DepthGuard guard(rt, r->frameSize);
  // Slots below given already hold the arguments written by the caller's fill. Only the slots
  // after them receive defaults.
  for (int i = given; i < r->frameSize; ++i) {
    const Type* t = r->slotTypes[static_cast<std::size_t>(i)];
    // A local static array is made afresh by every call: work like a loop's.
    if (t->kind == TypeKind::Array) rt.AddSteps(static_cast<std::uint64_t>(t->high - t->low + 1) / 16);
    frame[i] = DefaultValue(t);
  }
  // A routine with no body fails only after its frame and depth accounting are in place, and
  // DepthGuard unwinds them.
  if (r->body == nullptr) throw EScriptError(fmt::format("{} has no body", r->name));
  r->body->Exec(rt, frame);
  // The result is moved out of its slot because the frame is destroyed on return. A resultSlot of
  // -1 means a procedure.
  return r->resultSlot >= 0 ? std::move(frame[r->resultSlot]) : Value();
}

template <typename Fill>
Value WithFrame(Runtime& rt, const Routine* r, int given, Fill fill) {
  // fill writes the first given slots, so the argument count must not exceed frameSize, and the
  // inline array only serves frames of 16 slots or fewer.
  if (r->frameSize <= kInlineSlots) {
    Value frame[kInlineSlots];
    fill(frame);
    return RunScriptBody(rt, r, frame, given);
  }
  std::vector<Value> frame(static_cast<std::size_t>(r->frameSize));
  fill(frame.data());
  return RunScriptBody(rt, r, frame.data(), given);
}

Value BindArg(Runtime& rt, const Param& p, const Expr* e, Value* fr) {
  // var and out parameters bind to the caller's storage itself. Value parameters are evaluated,
  // and records and arrays among them are deep-copied so the callee cannot alter the caller's
  // data.
  if (p.mode == Param::Var || p.mode == Param::Out) return Value::RefTo(e->Ref(rt, fr));
  Value v = e->Eval(rt, fr);
  if (p.type != nullptr && (p.type->kind == TypeKind::Record || p.type->kind == TypeKind::Array)) v = DeepCopyCounted(rt, v);
  return v;
}

}  // namespace

Value CallRoutine(Runtime& rt, const Routine* r, Value* args, int count, Value* self) {
  if (r->isNative) return CallNative(rt, r, args, count, self);
  // Script routines take their arguments by move, leaving the caller's args array holding
  // moved-from values.
  return WithFrame(rt, r, count, [&](Value* frame) {
    for (int i = 0; i < count; ++i) frame[i] = std::move(args[i]);
  });
}

Value CallE::Eval(Runtime& rt, Value* fr) const {
  const int n = static_cast<int>(args.size());
  if (!routine->isNative) {
    // Arguments are bound straight into the new frame, so a script call needs no separate argument
    // array.
    return WithFrame(rt, routine, n, [&](Value* frame) {
      for (int i = 0; i < n; ++i) frame[i] = BindArg(rt, routine->sig.params[static_cast<std::size_t>(i)], args[static_cast<std::size_t>(i)], fr);
    });
  }
  Value argv[kInlineSlots];
  std::vector<Value> big;
  Value* a = argv;
  // More than 16 native arguments spill into the vector, whose storage lives until the call
  // returns.
  if (n > kInlineSlots) {
    big.resize(static_cast<std::size_t>(n));
    a = big.data();
  }
  for (int i = 0; i < n; ++i) a[i] = BindArg(rt, routine->sig.params[static_cast<std::size_t>(i)], args[static_cast<std::size_t>(i)], fr);
  if (self != nullptr) {
    // Self is evaluated after the arguments. A nil self is let through only for Free, so that
    // freeing nil can reach the built-in method that ignores it.
    Value s = self->Eval(rt, fr);
    if (s.object() == nullptr && !(EqualsNoCase(routine->name, "Free"))) throw EScriptError("Access violation: the object is nil");
    return CallNative(rt, routine, a, n, &s);
  }
  return CallNative(rt, routine, a, n, nullptr);
}

Value IndirectCallE::Eval(Runtime& rt, Value* fr) const {
  // The routine is known only at run time, so its own parameter list decides how each argument is
  // bound.
  Value t = target->Eval(rt, fr);
  const auto* r = static_cast<const Routine*>(t.proc());
  if (r == nullptr) throw EScriptError("Access violation: the routine is nil");
  std::vector<Value> a;
  for (std::size_t i = 0; i < args.size(); ++i) a.push_back(BindArg(rt, r->sig.params[i], args[i], fr));
  return CallRoutine(rt, r, a.data(), static_cast<int>(a.size()), nullptr);
}

Value NewObjectE::Eval(Runtime& rt, Value* fr) const {
  std::vector<Value> a;
  // Arguments are bound before the object exists, so an error while evaluating them leaves no
  // instance listed.
  for (std::size_t i = 0; i < args.size(); ++i) a.push_back(BindArg(rt, ctor->sig.params[i], args[i], fr));
  Value obj = rt.NewObject(cls);
  // A native constructor runs on the new instance. A constructor without a body and without
  // parameters just returns the object with its default state.
  if (ctor->fn != nullptr) {
    CallNative(rt, ctor, a.data(), static_cast<int>(a.size()), &obj);
  } else if (!ctor->sig.params.empty()) {
    // A constructor that takes arguments but has no body is a stub (files, resources).
    throw EScriptError(fmt::format("{}.{} is not available", cls->name, ctor->name));
  }
  return obj;
}

Value PropGetE::Eval(Runtime& rt, Value* fr) const {
  // A missing reader fails before the object or any index is evaluated.
  if (prop->reader == nullptr) throw EScriptError(fmt::format("Property {} cannot be read", prop->name));
  Value self = obj->Eval(rt, fr);
  LiveBox(self);
  std::vector<Value> a;
  // Index values are passed as plain evaluated values, with no deep copy.
  for (const Expr* e : index) a.push_back(e->Eval(rt, fr));
  return CallNative(rt, prop->reader, a.data(), static_cast<int>(a.size()), &self);
}

Flow PropSetS::Exec(Runtime& rt, Value* fr) const {
  if (prop->writer == nullptr) throw EScriptError(fmt::format("Property {} cannot be written", prop->name));
  Value self = obj->Eval(rt, fr);
  LiveBox(self);
  std::vector<Value> a;
  for (const Expr* e : index) a.push_back(e->Eval(rt, fr));
  // The value goes last, after the indexes, so Items[3] := 'x' calls the writer with (3, 'x').
  a.push_back(value->Eval(rt, fr));
  CallNative(rt, prop->writer, a.data(), static_cast<int>(a.size()), &self);
  return Flow::Normal;
}

// ---- intrinsics -------------------------------------------------------------

namespace {

// Clamps into [0, size]: -5 gives 0, and 12 with a size of 10 gives 10.
std::size_t ClampIndex(std::int64_t v, std::size_t size) {
  if (v < 0) return 0;
  return static_cast<std::size_t>(std::min<std::int64_t>(v, static_cast<std::int64_t>(size)));
}

}  // namespace

Value IntrinsicE::Eval(Runtime& rt, Value* fr) const {
  switch (kind) {
    case Intr::Copy: {
      Value src = args[0]->Eval(rt, fr);
      std::int64_t from = args[1]->EvalInt(rt, fr);
      // A missing count means the rest of the source.
      std::int64_t count = args.size() > 2 ? args[2]->EvalInt(rt, fr) : INT64_MAX;
      // Arrays take a zero-based start. Copy(arr, 2, 3) on 4 items gives b = 2 and e =
      // ClampIndex(2 + 3, 4) = 4, so items 2 and 3. Capping count at size keeps b + count from
      // overflowing when count is INT64_MAX.
      if (src.type() == VType::Array) {
        ArrayObj* a = src.array();
        std::size_t size = a ? a->items.size() : 0;
        std::size_t b = ClampIndex(from, size);
        std::size_t e = count <= 0 ? b : ClampIndex(static_cast<std::int64_t>(b) + std::min<std::int64_t>(count, static_cast<std::int64_t>(size)), size);
        ArrayObj* part;
        Value out = Fresh(VType::Array, part);
        part->items.reserve(e - b);
        part->Recharge();
        rt.AddSteps((e - b) / 16);
        for (std::size_t i = b; i < e; ++i) part->items.push_back(a->items[i]);
        return out;
      }
      // Strings take a 1-based start: Copy('hello', 2, 3) gives b = 1 and len = min(3, 4) = 3,
      // which yields 'ell'. A start past the end, or a count of zero or less, gives ''.
      std::string_view s = src.StrView();
      if (from < 1) from = 1;
      if (from > static_cast<std::int64_t>(s.size()) || count <= 0) return Value::Str(std::string());
      std::size_t b = static_cast<std::size_t>(from - 1);
      std::size_t len = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(s.size() - b)));
      rt.Work(len);
      return Value::Str(std::string(s.substr(b, len)));
    }
    case Intr::IntToStr: return Value::Str(std::to_string(args[0]->EvalInt(rt, fr)));
    default: return Expr::Eval(rt, fr);
  }
}

std::int64_t IntrinsicE::EvalInt(Runtime& rt, Value* fr) const {
  switch (kind) {
    case Intr::Length: {
      // A char argument always has length 1 and is not evaluated at all.
      if (args[0]->type->kind == TypeKind::Char) return 1;
      Value v = args[0]->Eval(rt, fr);
      if (v.type() == VType::Array) return v.array() ? static_cast<std::int64_t>(v.array()->items.size()) : 0;
      return static_cast<std::int64_t>(v.StrView().size());
    }
    case Intr::High:
    case Intr::Low: {
      Value v = args[0]->Eval(rt, fr);
      // Arrays report low and low + count - 1. A nil dynamic array gives Low 0 and High -1.
      // Strings give Low 1 and High their length.
      if (kind == Intr::Low) return v.type() == VType::Array && v.array() ? v.array()->low : (v.type() == VType::String ? 1 : 0);
      if (v.type() == VType::Array) return v.array() ? v.array()->low + static_cast<std::int64_t>(v.array()->items.size()) - 1 : -1;
      return static_cast<std::int64_t>(v.StrView().size());
    }
    case Intr::Pos: {
      Value sub = args[0]->Eval(rt, fr), s = args[1]->Eval(rt, fr);
      std::string_view n = sub.StrView(), h = s.StrView();
      // An empty needle never matches. The scan is charged as work up to the match, or over the
      // whole text when there is none. Pos('lo', 'hello') finds offset 3 and returns 4.
      if (n.empty()) return 0;
      std::size_t p = h.find(n);
      rt.Work(p == std::string_view::npos ? h.size() : p);
      return p == std::string_view::npos ? 0 : static_cast<std::int64_t>(p + 1);
    }
    // Chr keeps only the low byte of its argument.
    case Intr::Chr: return static_cast<unsigned char>(args[0]->EvalInt(rt, fr));
    case Intr::Ord: return args[0]->EvalInt(rt, fr);
    case Intr::Trunc:
    case Intr::Round: {
      double d = args[0]->EvalReal(rt, fr);
      // nearbyint follows the current rounding mode. Under the default mode halves round to even,
      // so 2.5 gives 2.
      double t = kind == Intr::Trunc ? std::trunc(d) : std::nearbyint(d);
      // The bounds are ±2^63. NaN fails both comparisons, so it is refused along with values out
      // of range.
      if (!(t >= -9.2233720368547758e18 && t < 9.2233720368547758e18)) throw EScriptError("Invalid floating point operation");
      return static_cast<std::int64_t>(t);
    }
    case Intr::AbsInt: {
      std::int64_t v = args[0]->EvalInt(rt, fr);
      // Negating in unsigned arithmetic keeps INT64_MIN defined. DoWrap then fits the result to
      // the expression's type.
      return DoWrap(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v), WrapOf(type));
    }
    case Intr::SqrInt: {
      auto v = static_cast<std::uint64_t>(args[0]->EvalInt(rt, fr));
      // The square wraps modulo 2^64 before being fitted to the result type.
      return DoWrap(v * v, WrapOf(type));
    }
    default: return Expr::EvalInt(rt, fr);
  }
}

double IntrinsicE::EvalReal(Runtime& rt, Value* fr) const {
  switch (kind) {
    case Intr::Int: return std::trunc(args[0]->EvalReal(rt, fr));
    case Intr::Frac: {
      double d = args[0]->EvalReal(rt, fr);
      // Frac keeps the sign: Frac(-2.75) is -0.75.
      return d - std::trunc(d);
    }
    case Intr::AbsReal: return std::fabs(args[0]->EvalReal(rt, fr));
    case Intr::SqrReal: {
      double d = args[0]->EvalReal(rt, fr);
      return d * d;
    }
    case Intr::Sqrt: {
      double d = args[0]->EvalReal(rt, fr);
      if (d < 0) throw EScriptError("Invalid floating point operation");
      return std::sqrt(d);
    }
    default: return Expr::EvalReal(rt, fr);
  }
}

bool IntrinsicE::EvalBool(Runtime& rt, Value* fr) const {
  switch (kind) {
    // The test also works for negatives: -3 & 1 is 1, so -3 is odd.
    case Intr::Odd: return (args[0]->EvalInt(rt, fr) & 1) != 0;
    case Intr::Assigned: {
      Value v = args[0]->Eval(rt, fr);
      // A routine counts as assigned when it is non-null, a pointer when it is a nonzero integer,
      // and everything else when it has a heap payload.
      if (v.type() == VType::Proc) return v.proc() != nullptr;
      if (v.type() == VType::Integer) return v.i() != 0;
      return v.heap() != nullptr;
    }
    default: return Expr::EvalBool(rt, fr);
  }
}

Flow IntrinsicS::Exec(Runtime& rt, Value* fr) const {
  switch (kind) {
    case StrOp::Inc:
    case StrOp::Dec: {
      // The step defaults to 1 and is evaluated before the target is resolved. The arithmetic runs
      // in unsigned form, then DoWrap fits the result to the target's width.
      std::int64_t d = args.empty() ? 1 : args[0]->EvalInt(rt, fr);
      Value* v = target->Ref(rt, fr);
      auto u = static_cast<std::uint64_t>(v->i());
      v->SetRawInt(DoWrap(kind == StrOp::Inc ? u + static_cast<std::uint64_t>(d) : u - static_cast<std::uint64_t>(d), wrap));
      return Flow::Normal;
    }
    case StrOp::SetLength: {
      std::int64_t n = args[0]->EvalInt(rt, fr);
      Value* v = target->Ref(rt, fr);
      if (elemType == nullptr) {
        // Strings clamp a negative length to 0 and pad any new characters with spaces.
        if (n < 0) n = 0;
        rt.CheckString(static_cast<std::size_t>(n));
        v->MutableStr().resize(static_cast<std::size_t>(n), ' ');
        v->StrGrown();
        return Flow::Normal;
      }
      rt.CheckArray(n);
      ArrayObj* a = v->array();
      // A shared or nil array is replaced by a private copy first, so other holders of the old
      // array keep their items unchanged.
      if (a == nullptr || a->refs != 1) {
        ArrayObj* copy;
        Value fresh = Fresh(VType::Array, copy);
        if (a != nullptr) copy->items = a->items;
        *v = std::move(fresh);
        a = copy;
      }
      std::size_t old = a->items.size();
      // Counted before the items exist, so a huge length fails before it is paid for.
      if (static_cast<std::size_t>(n) > a->items.capacity()) {
        a->items.reserve(static_cast<std::size_t>(n));
        a->Recharge();
      }
      // Shrinking just drops the tail. When growing, one step is charged per 16 new items, and
      // each new item is filled with the element type's default.
      a->items.resize(static_cast<std::size_t>(n));
      rt.AddSteps(static_cast<std::uint64_t>(n > static_cast<std::int64_t>(old) ? n - static_cast<std::int64_t>(old) : 0) / 16);
      for (std::size_t i = old; i < a->items.size(); ++i) a->items[i] = DefaultValue(elemType);
      return Flow::Normal;
    }
    case StrOp::Delete: {
      std::int64_t idx = args[0]->EvalInt(rt, fr);
      std::int64_t count = args[1]->EvalInt(rt, fr);
      Value* v = target->Ref(rt, fr);
      std::int64_t len = static_cast<std::int64_t>(v->StrView().size());
      // Positions are 1-based. An out-of-range index or a count of zero or less leaves the text
      // alone. The count is clipped, so Delete on 'hello' at 2 with a count of 10 leaves 'h'.
      if (idx < 1 || idx > len || count <= 0) return Flow::Normal;
      std::string& s = v->MutableStr();
      s.erase(static_cast<std::size_t>(idx - 1), static_cast<std::size_t>(std::min(count, len - idx + 1)));
      return Flow::Normal;
    }
    case StrOp::Insert: {
      Value src = args[0]->Eval(rt, fr);
      std::int64_t idx = args[1]->EvalInt(rt, fr);
      // A char source is inserted as a single byte.
      std::string ins = src.type() == VType::Char ? std::string(1, static_cast<char>(src.i())) : std::string(src.StrView());
      Value* v = target->Ref(rt, fr);
      std::int64_t len = static_cast<std::int64_t>(v->StrView().size());
      rt.CheckString(static_cast<std::size_t>(len) + ins.size());
      // The index is clamped to 1..len+1, so inserting 'X' into 'abc' at 9 gives 'abcX'.
      if (idx < 1) idx = 1;
      if (idx > len + 1) idx = len + 1;
      v->MutableStr().insert(static_cast<std::size_t>(idx - 1), ins);
      v->StrGrown();
      return Flow::Normal;
    }
    case StrOp::Include:
    case StrOp::Exclude: {
      std::int64_t e = args[0]->EvalInt(rt, fr);
      if (e < 0 || e > 255) RangeError();
      Value* v = target->Ref(rt, fr);
      SetObj* so;
      // A fresh set replaces the old one, so other values that share the old set keep its
      // contents.
      Value fresh = Fresh(VType::Set, so);
      if (const SetObj* old = v->set()) so->bits = old->bits;
      so->bits.set(static_cast<std::size_t>(e), kind == StrOp::Include);
      *v = std::move(fresh);
      return Flow::Normal;
    }
  }
  return Flow::Normal;
}

Flow StrCharAssignS::Exec(Runtime& rt, Value* fr) const {
  std::int64_t i = index->EvalInt(rt, fr);
  auto c = static_cast<char>(value->EvalInt(rt, fr));
  Value* v = target->Ref(rt, fr);
  // Positions are 1-based. Index 0, or any index past the length, raises a range error.
  if (i < 1 || i > static_cast<std::int64_t>(v->StrView().size())) RangeError();
  v->MutableStr()[static_cast<std::size_t>(i - 1)] = c;
  return Flow::Normal;
}

// ---- statements -------------------------------------------------------------

Flow CaseS::Exec(Runtime& rt, Value* fr) const {
  // Branches and labels are tried in order and the first range that contains the selector wins.
  // String labels compare as byte-wise text ranges. A branch with no body still ends the search.
  if (byString) {
    Value v = selector->Eval(rt, fr);
    std::string_view s = v.StrView();
    for (const Branch& b : branches) {
      for (const auto& [lo, hi] : b.labels) {
        if (s >= lo.StrView() && s <= hi.StrView()) return b.body ? b.body->Exec(rt, fr) : Flow::Normal;
      }
    }
  } else {
    std::int64_t v = selector->EvalInt(rt, fr);
    for (const Branch& b : branches) {
      for (const auto& [lo, hi] : b.labels) {
        if (v >= lo.i() && v <= hi.i()) return b.body ? b.body->Exec(rt, fr) : Flow::Normal;
      }
    }
  }
  return otherwise ? otherwise->Exec(rt, fr) : Flow::Normal;
}

namespace {

// The text an exception object stands for: its Message when it has one.
std::string ObjectMessage(Runtime& rt, const Value& v) {
  // Raising nil yields a fixed text. With no readable Message, or on a freed box, the class name
  // is used. Otherwise the reader is called as a native method.
  const ObjectBox* box = v.object();
  if (box == nullptr) return "Access violation: raise of a nil object";
  const Property* p = box->cls->FindProperty("Message");
  if (p == nullptr || p->reader == nullptr || box->freed) return box->cls->name;
  Value self = v;
  return CallNative(rt, p->reader, nullptr, 0, &self).AsString();
}

// The error carries both the text and the object, so a handler can receive the object again.
[[noreturn]] void ThrowObject(Runtime& rt, const Value& v) { throw RaisedError(ObjectMessage(rt, v), v); }

Value WrapError(Runtime& rt, const ClassType* cls, const std::string& message) {
  // Wraps a plain error in an instance of cls. Message is set only when the class has a writer for
  // it.
  Value obj = rt.NewObject(cls);
  if (const Property* p = cls->FindProperty("Message"); p != nullptr && p->writer != nullptr) {
    Value arg = Value::Str(message);
    CallNative(rt, p->writer, &arg, 1, &obj);
  }
  return obj;
}

// Records the error being handled so that a bare raise inside the handler can find it. The record
// is popped on every exit, throws included.
struct HandlingScope {
  HandlingScope(Runtime& r, Handling h) : rt(r) { rt.handling.push_back(std::move(h)); }
  ~HandlingScope() { rt.handling.pop_back(); }
  Runtime& rt;
};

}  // namespace

Flow TryExceptS::Exec(Runtime& rt, Value* fr) const {
  // Only EScriptError and the types derived from it are caught here.
  try {
    return body ? body->Exec(rt, fr) : Flow::Normal;
  } catch (const EScriptError& e) {
    Handling h{e.what(), {}};
    if (const auto* raised = dynamic_cast<const RaisedError*>(&e)) h.object = raised->object;
    // Without typed clauses the plain handler runs, with the message and any object on record.
    if (handlers.empty()) {
      HandlingScope scope(rt, std::move(h));
      return handler ? handler->Exec(rt, fr) : Flow::Normal;
    }
    // A plain error is turned into an exceptionClass object so that typed clauses can match it.
    if (h.object.object() == nullptr && exceptionClass != nullptr) h.object = WrapError(rt, exceptionClass, h.message);
    const ObjectBox* box = h.object.object();
    for (const Handler& on : handlers) {
      // The first clause whose class is the object's class or one of its ancestors wins. Without
      // an object no clause can match.
      if (box == nullptr || !box->cls->DerivesFrom(on.cls)) continue;
      if (on.slot >= 0) fr[on.slot] = h.object;
      HandlingScope scope(rt, std::move(h));
      return on.body ? on.body->Exec(rt, fr) : Flow::Normal;
    }
    if (otherwise != nullptr) {
      HandlingScope scope(rt, std::move(h));
      return otherwise->Exec(rt, fr);
    }
    // No clause fits: the error goes on outwards, now with its object.
    if (h.object.object() != nullptr) throw RaisedError(h.message, h.object);
    // A plain rethrow keeps the original error when there is no object to attach.
    throw;
  }
}

Flow TryFinallyS::Exec(Runtime& rt, Value* fr) const {
  Flow f = Flow::Normal;
  try {
    f = body ? body->Exec(rt, fr) : Flow::Normal;
  } catch (const EScriptError&) {
    // The finally part also runs on a script error, then the same error goes on. An error thrown
    // by the finally part replaces it.
    if (fin) fin->Exec(rt, fr);
    throw;
  }
  if (fin) {
    Flow g = fin->Exec(rt, fr);
    // On normal completion, a non-normal flow from the finally part, such as an exit, overrides
    // the body's flow.
    if (g != Flow::Normal) return g;
  }
  return f;
}

Flow RaiseS::Exec(Runtime& rt, Value* fr) const {
  if (e == nullptr) {
    // A bare raise uses the innermost error being handled.
    if (rt.handling.empty()) throw EScriptError("Re-raise outside an exception handler");
    // The handler may have changed the object's Message; re-read it.
    const Handling& h = rt.handling.back();
    if (h.object.object() != nullptr) ThrowObject(rt, h.object);
    throw EScriptError(h.message);
  }
  Value v = e->Eval(rt, fr);
  // An object is thrown with its current Message. Any other value is raised as its text.
  if (v.type() == VType::Object) ThrowObject(rt, v);
  throw EScriptError(v.AsString());
}

// ---- classes ----------------------------------------------------------------

Routine* ClassType::FindMethod(std::string_view n) const {
  // The search runs from this class up through its parents, so the nearest definition wins and
  // overrides shadow inherited methods.
  for (const ClassType* c = this; c != nullptr; c = c->parent) {
    auto it = c->methods.find(n);
    if (it != c->methods.end()) return it->second;
  }
  return nullptr;
}

const Property* ClassType::FindProperty(std::string_view n) const {
  // Properties are found the same way, nearest class first.
  for (const ClassType* c = this; c != nullptr; c = c->parent) {
    auto it = c->properties.find(n);
    if (it != c->properties.end()) return &it->second;
  }
  return nullptr;
}

const Property* ClassType::FindDefault() const {
  // The nearest class that declares a default property supplies it.
  for (const ClassType* c = this; c != nullptr; c = c->parent) {
    if (c->defaultProperty != nullptr) return c->defaultProperty;
  }
  return nullptr;
}

bool ClassType::DerivesFrom(const ClassType* other) const {
  // A class counts as deriving from itself.
  for (const ClassType* c = this; c != nullptr; c = c->parent) {
    if (c == other) return true;
  }
  return false;
}

}  // namespace pelk::script
