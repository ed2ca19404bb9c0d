/*
 * Implements the script's dynamic Value: conversions between its scalar kinds and text,
 * copy-on-write access to string payloads, and deep copies of records, fixed arrays and sets. A
 * conversion that cannot succeed throws EScriptError naming both types, and the script host
 * catches it and reports a plain failure. Heap payloads are placed in a Value before they are
 * charged, and the charge follows container capacity, so a copy reserves its full size first and
 * is charged once before it is filled.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/ascii.h"
#include "services/script/native.h"

namespace pelk::script {
namespace {

// Produces messages such as "Could not convert variant of type (String) into type (Integer)"; the
// type names come from TypeName.
[[noreturn]] void CannotConvert(std::string_view from, std::string_view to) {
  throw EScriptError(fmt::format("Could not convert variant of type ({}) into type ({})", from, to));
}

// These are the names shown in conversion errors, so a Real value is reported as "Double".
std::string_view TypeName(VType t) {
  switch (t) {
    case VType::Unassigned: return "Unassigned";
    case VType::Null: return "Null";
    case VType::Integer: return "Integer";
    case VType::Real: return "Double";
    case VType::Boolean: return "Boolean";
    case VType::Char: return "Char";
    case VType::String: return "String";
    case VType::Set: return "Set";
    case VType::Array: return "Array";
    case VType::Record: return "Record";
    case VType::Object: return "Object";
    case VType::Proc: return "Procedure";
    case VType::Ref: return "Reference";
  }
  return "Unknown";
}

// Accepts optional spaces, one sign, and a "$" or "0x" hex prefix; every remaining character must
// be a digit. For example, " -$1F " gives -31, and "12a" fails.
bool ParseInt(std::string_view s, std::int64_t& out) {
  s = TrimView(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  std::uint64_t u = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  // The magnitude is parsed as unsigned and negated in unsigned arithmetic, so "-5" becomes 0 - 5
  // cast back, giving -5.
  out = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  return true;
}

}  // namespace

ArrayObj::~ArrayObj() = default;
RecordObj::~RecordObj() = default;
// The charge is the object plus its element capacity rather than its size, so reserved but unused
// slots are counted too.
void ArrayObj::Recharge() { Charge(sizeof(ArrayObj) + items.capacity() * sizeof(Value)); }
void RecordObj::Recharge() { Charge(sizeof(RecordObj) + fields.capacity() * sizeof(Value)); }

Value Value::Str(std::string s) {
  // An empty string allocates nothing; a null handle stands for "", and StrView and MutableStr
  // both handle it.
  if (s.empty()) return Heap(VType::String, nullptr);
  auto* o = new StringObj;
  o->s = std::move(s);
  // The object is placed in v before it is charged, so it already has an owner when Recharge runs.
  Value v = Heap(VType::String, o);
  o->Recharge();
  return v;
}

std::int64_t Value::AsInt() const {
  switch (type_) {
    case VType::Integer:
    case VType::Boolean:
    case VType::Char:
      // Booleans follow the variant convention: True converts to -1, not 1.
      return type_ == VType::Boolean ? (u_.i ? -1 : 0) : u_.i;
    case VType::Unassigned:
      return 0;
    case VType::Real:
      // The range check rejects NaN and infinity as well, because the comparison is false for
      // them. In-range values round to the nearest integer under the current rounding mode, so 2.5
      // gives 2 by default.
      if (!(std::fabs(u_.r) < 9.2e18)) CannotConvert("Double", "Integer");
      return static_cast<std::int64_t>(std::nearbyint(u_.r));
    case VType::String: {
      std::int64_t v = 0;
      if (!ParseInt(StrView(), v)) CannotConvert("String", "Integer");
      return v;
    }
    case VType::Ref:
      return u_.ref->AsInt();
    default:
      CannotConvert(TypeName(type_), "Integer");
  }
}

double Value::AsReal() const {
  switch (type_) {
    case VType::Real:
      return u_.r;
    case VType::Integer:
    case VType::Char:
      return static_cast<double>(u_.i);
    case VType::Boolean:
      // True converts to -1.0, matching AsInt.
      return u_.i ? -1.0 : 0.0;
    case VType::Unassigned:
      return 0.0;
    case VType::String: {
      std::string_view s = TrimView(StrView());
      double d = 0;
      // The '+' is stripped by hand because from_chars does not accept a leading plus sign; a "$"
      // hex prefix is not supported here.
      if (!s.empty() && s[0] == '+') s.remove_prefix(1);
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (s.empty() || ec != std::errc() || p != s.data() + s.size()) CannotConvert("String", "Double");
      return d;
    }
    case VType::Ref:
      return u_.ref->AsReal();
    default:
      CannotConvert(TypeName(type_), "Double");
  }
}

bool Value::AsBool() const {
  switch (type_) {
    case VType::Boolean:
    case VType::Integer:
    case VType::Char:
      return u_.i != 0;
    case VType::Real:
      return u_.r != 0;
    case VType::Unassigned:
      return false;
    case VType::String: {
      std::string_view s = TrimView(StrView());
      // The words true and false are matched in any letter case. Anything else must parse as an
      // integer, so "$0" gives false, "7" gives true and "yes" throws.
      if (EqualsNoCase(s, "true")) return true;
      if (EqualsNoCase(s, "false")) return false;
      std::int64_t v = 0;
      if (ParseInt(s, v)) return v != 0;
      CannotConvert("String", "Boolean");
    }
    case VType::Ref:
      return u_.ref->AsBool();
    default:
      CannotConvert(TypeName(type_), "Boolean");
  }
}

std::string Value::AsString() const {
  switch (type_) {
    case VType::String:
    case VType::Char:
      return std::string(StrView());
    case VType::Integer:
      return std::to_string(u_.i);
    case VType::Real:
      return FormatReal(u_.r);
    case VType::Boolean:
      return u_.i ? "True" : "False";
    case VType::Unassigned:
      return {};
    case VType::Ref:
      return u_.ref->AsString();
    default:
      CannotConvert(TypeName(type_), "String");
  }
}

std::string_view Value::StrView() const noexcept {
  if (type_ == VType::String) return u_.h ? std::string_view(static_cast<StringObj*>(u_.h)->s) : std::string_view();
  if (type_ == VType::Char) return std::string_view(reinterpret_cast<const char*>(&u_.i), 1);
  if (type_ == VType::Ref) return u_.ref->StrView();
  return {};
}

unsigned char Value::AsChar() const {
  // An Integer keeps only its low byte, so 321 gives 65.
  if (type_ == VType::Char || type_ == VType::Integer) return static_cast<unsigned char>(u_.i);
  if (type_ == VType::String) {
    auto s = StrView();
    if (s.size() == 1) return static_cast<unsigned char>(s[0]);
  }
  if (type_ == VType::Ref) return u_.ref->AsChar();
  CannotConvert(TypeName(type_), "Char");
}

// Copy-on-write: a value of any other type is first replaced by its text. A shared payload is
// cloned before the reference is returned, so a write never shows through other Values that share
// it.
std::string& Value::MutableStr() {
  if (type_ != VType::String) {
    std::string s = AsString();
    *this = Str(std::move(s));
  }
  if (u_.h == nullptr) {
    u_.h = new StringObj;
  } else if (u_.h->refs != 1) {
    auto* o = new StringObj;
    o->s = static_cast<StringObj*>(u_.h)->s;
    // The old text is copied into o first, and only then is this Value's share of the shared
    // payload released.
    Release();
    u_.h = o;
    o->Recharge();
  }
  return static_cast<StringObj*>(u_.h)->s;
}

// Records, fixed arrays and sets get new payloads, and their elements are copied recursively.
// Dynamic arrays, strings and other heap kinds stay shared with the original.
Value Value::DeepCopy() const {
  if (!HasHeap()) return *this;
  switch (type_) {
    case VType::Record: {
      auto* src = static_cast<RecordObj*>(u_.h);
      auto* r = new RecordObj;
      Value v = Heap(VType::Record, r);
      r->fields.reserve(src->fields.size());
      // The charge is made after reserve and before the fields are filled; because the pushes stay
      // within the reserved capacity, the charge still matches afterwards.
      r->Recharge();
      for (const Value& f : src->fields) r->fields.push_back(f.DeepCopy());
      return v;
    }
    case VType::Array: {
      auto* src = static_cast<ArrayObj*>(u_.h);
      // A dynamic array is returned as a shared reference, not copied.
      if (!src->fixed) return *this;
      auto* a = new ArrayObj;
      Value v = Heap(VType::Array, a);
      a->low = src->low;
      a->fixed = true;
      a->items.reserve(src->items.size());
      a->Recharge();
      for (const Value& f : src->items) a->items.push_back(f.DeepCopy());
      return v;
    }
    case VType::Set: {
      auto* s = new SetObj;
      s->bits = static_cast<SetObj*>(u_.h)->bits;
      Value v = Heap(VType::Set, s);
      s->Charge(sizeof(SetObj));
      return v;
    }
    default:
      return *this;
  }
}

}  // namespace pelk::script
