#pragma once
// The one shape of a failure that is not an exception: a code the program can
// branch on, a kind that says which side failed, and a message the user can
// read. It is both the usual return of a fallible call and a job's error.
// Fallible calls take it as a `TError&` out-parameter, or as
// `TError* error = nullptr` when the caller may not care why.
#include <cstdint>
#include <string>
#include <utility>

namespace pelk {

// Which side failed; front ends choose texts and exit codes by it.
enum class TErrorKind : std::uint8_t {
  None,
  Input,      // bad input from the user or a file (usage, a broken batch)
  File,       // a local file or folder could not be read or written
  Network,    // no answer, or a transfer that broke off
  Server,     // the server answered with a failure (an HTTP status in Code)
  Resolve,    // no definition takes the link, or its steps found no video
  Login,      // a site asked for a login that was refused or not given
  Convert,    // the converter tool failed
  Busy,       // another program or run holds what was asked for
  Cancelled,  // stopped by the user
  Internal,   // a fault of our own
};

struct TError {
  // errno, an HTTP status or a module's own code; 0 when there is none (a
  // failure may still carry a message).
  int Code = 0;
  TErrorKind Kind = TErrorKind::None;
  std::string Message;

  TError() = default;
  TError(int code, std::string message) : Code(code), Message(std::move(message)) {}
  TError(int code, TErrorKind kind, std::string message) : Code(code), Kind(kind), Message(std::move(message)) {}

  bool IsSet() const { return Code != 0 || Kind != TErrorKind::None || !Message.empty(); }
  void Set(int code, std::string message) {
    Code = code;
    Message = std::move(message);
  }
  void Set(int code, TErrorKind kind, std::string message) {
    Code = code;
    Kind = kind;
    Message = std::move(message);
  }
  void Clear() { Set(0, TErrorKind::None, {}); }
};

// For the optional form: fills `error` only when the caller gave one.
inline void SetError(TError* error, int code, std::string message) {
  if (error) error->Set(code, std::move(message));
}
inline void SetError(TError* error, int code, TErrorKind kind, std::string message) {
  if (error) error->Set(code, kind, std::move(message));
}

}  // namespace pelk
