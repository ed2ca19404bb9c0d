#pragma once
// The error the library routines raise where the classic routine raises (a
// conversion error, an invalid format, a stubbed routine). It is a script
// error, so a script's try/except catches it; uncaught, it ends the call.
#include "services/script/native.h"

namespace pelk::scriptlib {

class LibError : public script::EScriptError {
 public:
  using script::EScriptError::EScriptError;
};

}  // namespace pelk::scriptlib
