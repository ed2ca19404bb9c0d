#pragma once
// The one shape of a failure that is not an exception: a code the program can
// branch on and a message the user can read. Fallible calls take it as a
// `TError&` out-parameter, or as `TError* error = nullptr` when the caller may
// not care why.
#include <string>
#include <utility>

namespace pelk {

struct TError {
  // errno, an HTTP status or a module's own code; 0 when there is none (a
  // failure may still carry a message).
  int Code = 0;
  std::string Message;

  bool IsSet() const { return Code != 0 || !Message.empty(); }
  void Set(int code, std::string message) {
    Code = code;
    Message = std::move(message);
  }
  void Clear() { Set(0, {}); }
};

// For the optional form: fills `error` only when the caller gave one.
inline void SetError(TError* error, int code, std::string message) {
  if (error) error->Set(code, std::move(message));
}

}  // namespace pelk
