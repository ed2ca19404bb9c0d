// The bounds of one call against hostile scripts that lean on the library:
// work inside library routines counts against the step and time limits and
// is ended by a stop request, and one memory budget covers everything a call
// holds. Every row sets low limits, so a hit ends in a fraction of a second.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "services/script/script.h"

namespace pelk::script {
namespace {

const char* const kScript = R"(
function PosRounds(rounds: Integer): Integer;
var s: string; i: Integer;
begin
  s := StringOfChar('a', 4 shl 20);
  for i := 1 to rounds do Result := Result + Pos('b', s);
end;

function SortRounds(items, rounds: Integer): Integer;
var sl: TStringList; i: Integer;
begin
  sl := TStringList.Create;
  for i := 1 to items do sl.Add(IntToStr(i * 7919 mod 100003));
  for i := 1 to rounds do begin sl.Sort; sl.Exchange(0, sl.Count - 1); end;
  Result := sl.Count;
end;

// Short loops end far below the step limit unless the work is counted; the
// long ones run for minutes unless the clock or a stop reaches them.
function PosLoop: Integer; begin Result := PosRounds(50); end;
function LongPosLoop: Integer; begin Result := PosRounds(100000); end;
function SortLoop: Integer; begin Result := SortRounds(2000, 200); end;
function LongSortLoop: Integer; begin Result := SortRounds(100000, 1000); end;

function ReplaceLoop: Integer;
var s, t: string; i: Integer;
begin
  s := StringOfChar('a', 1 shl 20);
  for i := 1 to 50 do t := StringReplace(s, 'a', 'bc', [rfReplaceAll]);
  Result := Length(t);
end;

function CopyLoop: Integer;
var a, b: array[0..99999] of Integer; i: Integer;
begin
  for i := 1 to 100 do b := a;
  Result := b[0];
end;

function Locals(n: Integer): Integer;
var a: array[0..99999] of Integer;
begin
  Result := a[n];
end;

function LocalsLoop: Integer;
var i: Integer;
begin
  for i := 1 to 100 do Result := Result + Locals(0);
end;

function KeepStrings: Integer;
var a: array of string; i: Integer;
begin
  SetLength(a, 40);
  for i := 0 to 39 do a[i] := StringOfChar(Chr(65 + i mod 26), 1 shl 20) + IntToStr(i);
  Result := Length(a);
end;

function Deep(n: Integer): Integer;
var a: array of Integer;
begin
  SetLength(a, 100000);
  if n = 0 then Result := 0 else Result := Deep(n - 1) + Length(a);
end;

function DeepArrays: Integer;
begin
  Result := Deep(100);
end;

function ManyLines: Integer;
var sl: TStringList; i: Integer;
begin
  sl := TStringList.Create;
  for i := 1 to 1000000 do sl.Add('line ' + IntToStr(i));
  Result := sl.Count;
end;

function BigStream: Integer;
var ss: TStringStream; i: Integer;
begin
  ss := TStringStream.Create('');
  for i := 1 to 40 do ss.WriteString(StringOfChar('s', 1 shl 20));
  Result := ss.Size;
end;

function CaughtMemory: string;
begin
  try
    Result := IntToStr(KeepStrings);
  except
    Result := 'caught';
  end;
end;

function Churn: Integer;
var s: string; i: Integer;
begin
  for i := 1 to 100 do begin s := StringOfChar('x', 1 shl 20); Result := Result + Length(s) div 1024; end;
end;
)";

std::shared_ptr<const CompiledScript> Code() {
  static const auto code = [] {
    CompileError error;
    auto c = CompileScript(kScript, &error);
    EXPECT_NE(nullptr, c) << error.message;
    return c;
  }();
  return code;
}

std::string Call(std::string_view fn, const RunOptions& options) {
  std::string result;
  TError error;
  if (!RunScriptFunction(Code(), fn, {}, result, options, &error)) return "!" + error.Message;
  return result;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each loop turns a few hundred times at most, far below the limit, so it
// meets the limit only if the library call, or the copy of a static array,
// counts the work it does.
TEST(ScriptLimits, WorkCountsAgainstTheStepLimit) {
  for (const char* fn : {"PosLoop", "ReplaceLoop", "SortLoop", "CopyLoop", "LocalsLoop"}) {
    SCOPED_TRACE(fn);
    RunOptions options;
    options.limits.MaxSteps = 200'000;
    options.limits.MaxMilliseconds = 60'000;
    EXPECT_EQ("!Step limit exceeded", Call(fn, options));
  }
}

// With the step limit out of the way, the clock is read often enough that the
// call overruns its time limit by a fraction of a second, and a stop request
// ends it inside a long sort as well.
TEST(ScriptLimits, TheClockAndAStopReachLongLibraryCalls) {
  RunOptions timed;
  timed.limits.MaxSteps = UINT64_MAX;
  timed.limits.MaxMilliseconds = 100;
  // Unchecked, each loop runs for minutes; the bound is loose for loaded machines.
  for (const char* fn : {"LongPosLoop", "LongSortLoop"}) {
    SCOPED_TRACE(fn);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("!Time limit exceeded", Call(fn, timed));
    EXPECT_LT(SecondsSince(start), 10.0);
  }

  std::stop_source stop;
  RunOptions stoppable;
  stoppable.limits.MaxSteps = UINT64_MAX;
  stoppable.limits.MaxMilliseconds = 60'000;
  stoppable.stop = stop.get_token();
  std::string got;
  const auto start = std::chrono::steady_clock::now();
  std::thread runner([&] { got = Call("LongSortLoop", stoppable); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.request_stop();
  runner.join();
  EXPECT_EQ("!Aborted", got);
  EXPECT_LT(SecondsSince(start), 10.0);
}

TEST(ScriptLimits, OneMemoryBudgetCoversWhatACallHolds) {
  EXPECT_EQ(256ll << 20, TScriptLimits{}.MaxMemoryBytes);
  RunOptions options;
  options.limits.MaxMemoryBytes = 8 << 20;
  const struct {
    const char* fn;
    const char* want;
  } rows[] = {
      {"KeepStrings", "!Memory limit exceeded"},
      {"DeepArrays", "!Memory limit exceeded"},
      {"ManyLines", "!Memory limit exceeded"},
      {"BigStream", "!Memory limit exceeded"},
      // Like the other limits it passes every except part.
      {"CaughtMemory", "!Memory limit exceeded"},
      // What a call lets go of is given back: 100 MB made, 1 MB held at a time.
      {"Churn", "102400"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fn);
    EXPECT_EQ(r.want, Call(r.fn, options));
  }
  // The same calls fit the default budget.
  EXPECT_EQ("40", Call("KeepStrings", RunOptions{}));
}

}  // namespace
}  // namespace pelk::script
