#pragma once
// Helpers for the unit tables: reading arguments of a native call and handing
// back results. Internal to services/script/lib/.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/script/lib/lib_error.h"
#include "services/script/native.h"

namespace pelk::scriptlib::bind {

using script::CallContext;
using script::NativeObject;
using script::RoutineRow;
using script::Value;
using script::VType;

inline void Ret(const CallContext& c, std::string s) { c.Return(Value::Str(std::move(s))); }
inline void RetInt(const CallContext& c, std::int64_t v) { c.Return(Value::Int(v)); }
inline void RetBool(const CallContext& c, bool v) { c.Return(Value::Bool(v)); }
inline void RetReal(const CallContext& c, double v) { c.Return(Value::Real(v)); }

// Integer parameters arrive as 64-bit values; the declared type is 32 bits.
inline std::int32_t Int32(const CallContext& c, int i) { return static_cast<std::int32_t>(c.Int(i)); }
inline char Char(const CallContext& c, int i) { return static_cast<char>(c.Arg(i).AsChar()); }

// A PChar argument is a string that ends at its first NUL, as the character
// pointer it stands for would.
inline std::string_view PChar(const CallContext& c, int i) {
  const std::string_view s = c.StrView(i);
  return s.substr(0, s.find('\0'));
}

inline std::bitset<256> SetBits(const CallContext& c, int i) {
  const script::SetObj* set = c.Arg(i).set();
  return set ? set->bits : std::bitset<256>();
}

inline std::string CharsOf(const std::bitset<256>& bits) {
  std::string out;
  for (std::size_t b = 0; b < bits.size(); ++b)
    if (bits[b]) out += static_cast<char>(b);
  return out;
}

inline Value Record(std::initializer_list<Value> fields) {
  auto* r = new script::RecordObj;
  Value v = Value::Heap(VType::Record, r);
  r->fields.assign(fields);
  r->Recharge();
  return v;
}

inline Value StringArray(const std::vector<std::string>& items) {
  auto* a = new script::ArrayObj;
  Value v = Value::Heap(VType::Array, a);
  a->items.reserve(items.size());
  a->Recharge();
  for (const std::string& s : items) a->items.push_back(Value::Str(s));
  return v;
}

// Field `i` of a record argument, 0 when the record or field is missing.
inline std::int64_t FieldInt(const Value& rec, std::size_t i) {
  const script::RecordObj* r = rec.record();
  return r && i < r->fields.size() ? r->fields[i].AsInt() : 0;
}

}  // namespace pelk::scriptlib::bind
