#pragma once
// Native state of the TStrings family, shared by the units that take a
// TStrings argument. Internal to services/script/lib/.
#include "services/script/lib/string_list.h"
#include "services/script/native.h"

namespace pelk::scriptlib {

class StringsState : public script::NativeObject {
 public:
  StringList list;
  // Script routines called around every change while no update is open
  // (BeginUpdate..EndUpdate calls them once, at the outermost pair).
  script::Value onChange, onChanging;
  int updateCount = 0;
  std::size_t Bytes() const noexcept override { return list.Bytes(); }
};

// The list behind a TStrings value; null for nil, a freed object or another class.
inline StringList* StringListOf(const script::Value& v) {
  const script::ObjectBox* box = v.object();
  auto* state = box && !box->freed ? dynamic_cast<StringsState*>(box->obj.get()) : nullptr;
  return state ? &state->list : nullptr;
}

}  // namespace pelk::scriptlib
