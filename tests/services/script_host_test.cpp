// The host around the language: native binding, calling a function by name
// with text arguments, limits, aborts, threads and the debug log.
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <mutex>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/settings.h"
#include "services/script/native.h"
#include "services/script/script.h"
#include "tests/support/recording_sink.h"

namespace pelk::script {
namespace {

// ---- a small unit of our own, bound like the library binds its units ----

std::atomic<int> gLiveCounters{0};

// Counts live instances through its constructor and destructor, so a test can check that every
// instance the script made is gone.
class Counter : public NativeObject {
 public:
  Counter() { ++gLiveCounters; }
  ~Counter() override { --gLiveCounters; }
  std::vector<std::int64_t> items;
};

// Factories the class rows use when a script calls Create on the class.
std::unique_ptr<NativeObject> MakeObject() { return std::make_unique<NativeObject>(); }
std::unique_ptr<NativeObject> MakeCounter() { return std::make_unique<Counter>(); }

// The constructor, Free and ClassName rows have no handler. Even so, the F test later gets
// "TCounter" back from ClassName.
const RoutineRow kObjectMembers[] = {
    {"constructor Create;", nullptr},
    {"procedure Free;", nullptr},
    {"function ClassName: string;", nullptr},
};

const RoutineRow kCounterMembers[] = {
    {"procedure Add(N: Integer);", [](const CallContext& c) { c.Self<Counter>().items.push_back(c.Int(0)); }},
    {"function GetCount: Integer;",
     [](const CallContext& c) { c.Return(Value::Int(static_cast<std::int64_t>(c.Self<Counter>().items.size()))); }},
    {"function GetItem(I: Integer): Integer;",
     [](const CallContext& c) {
       // Out-of-range indexes become a script error with this text, which BadIndex expects as the
       // call's message.
       auto& items = c.Self<Counter>().items;
       std::int64_t i = c.Int(0);
       if (i < 0 || i >= static_cast<std::int64_t>(items.size())) c.Raise("List index out of bounds");
       c.Return(Value::Int(items[static_cast<std::size_t>(i)]));
     }},
    {"procedure SetItem(I: Integer; V: Integer);",
     [](const CallContext& c) { c.Self<Counter>().items.at(static_cast<std::size_t>(c.Int(0))) = c.Int(1); }},
    {"property Count: Integer read GetCount;", nullptr},
    {"property Items[I: Integer]: Integer read GetItem write SetItem; default;", nullptr},
};

// The second field names the parent, so TCounter gets TObject's members and a script's "is" and
// "as" checks can relate the two.
const ClassRow kClasses[] = {
    {"TObject", "", MakeObject, kObjectMembers},
    {"TCounter", "TObject", MakeCounter, kCounterMembers},
};

// Free functions of the unit. A row with no handler still compiles, and calling it fails with
// "DeleteFile is not available".
const RoutineRow kRoutines[] = {
    {"procedure Twice(var S: string);", [](const CallContext& c) { c.Arg(0) = Value::Str(c.Str(0) + c.Str(0)); }},
    {"function Sum(const A: array of Integer): Integer;",
     [](const CallContext& c) {
       std::int64_t n = 0;
       // A null array() means the argument holds no array, and the sum is then 0.
       if (const ArrayObj* a = c.Arg(0).array()) {
         for (const Value& v : a->items) n += v.i();
       }
       c.Return(Value::Int(n));
     }},
    {"function Kinds(const Args: array of const): string;",
     [](const CallContext& c) {
       std::string out;
       if (const ArrayObj* a = c.Arg(0).array()) {
         // The letter is picked by the value's type number as an index into the literal.
         for (const Value& v : a->items) out += "??irbcs"[static_cast<int>(v.type())];
       }
       c.Return(Value::Str(out));
     }},
    {"procedure DeleteFile(const Name: string);", nullptr},
    {"function Apply(F: TIntFn; X: Integer): Integer;",
     [](const CallContext& c) { c.Return(c.CallProc(c.Arg(0), {Value::Int(c.Int(1))})); }},
};

// Compiled as part of the unit, these supply TPair, TIntFn and Answer to the test scripts.
constexpr std::string_view kDeclarations =
    "type TPair = record A, B: Integer; end;\n  TIntFn = function(X: Integer): Integer;\nconst Answer = 42;";

const UnitTable kTestUnit{"TestUnit", kDeclarations, kRoutines, kClasses};
// The unit list handed to every CompileScript call in this file except the library-only test.
const UnitTable* const kUnits[] = {&kTestUnit};

// EXPECT rather than ASSERT, so the compile error is reported and a null script is returned;
// callers ASSERT on it themselves.
std::shared_ptr<const CompiledScript> Compile(const std::string& source) {
  CompileError error;
  auto code = CompileScript(source, kUnits, &error);
  EXPECT_NE(nullptr, code) << error.message;
  return code;
}

// A failed call comes back as "!" followed by the error message, so every outcome can be compared
// as one string.
std::string Call(const std::shared_ptr<const CompiledScript>& code, std::string_view fn,
                 const std::vector<std::string>& args = {}, const RunOptions& options = {}) {
  std::string result;
  TError error;
  if (!RunScriptFunction(code, fn, args, result, options, &error)) return "!" + error.Message;
  return result;
}

TEST(ScriptHost, NativeRoutinesBindByTheirDeclaration) {
  auto code = Compile(
      "function F: string; var s: string; p: TPair; begin s := 'ab'; Twice(s); p.B := Answer;\n"
      "Result := s + ' ' + IntToStr(Sum([1, 2, 3])) + ' ' + Kinds([1, 2.5, 'c', True, 'text']) + ' ' + IntToStr(p.B); end;\n"
      "function Stub: string; begin DeleteFile('x'); end;\n"
      "function Sq(X: Integer): Integer; begin Result := X * X; end;\n"
      "function Back: Integer; begin Result := Apply(@Sq, 7); end;");
  ASSERT_NE(nullptr, code);
  // 'ab' doubled gives "abab", Sum of 1, 2 and 3 is 6, and p.B takes Answer, 42.
  EXPECT_EQ("abab 6 ircbs 42", Call(code, "F"));
  EXPECT_EQ("!DeleteFile is not available", Call(code, "Stub"));
  // Apply passes @Sq back into the script with 7, giving 49.
  EXPECT_EQ("49", Call(code, "Back"));  // a native routine calling back into the script
}

TEST(ScriptHost, NativeClassesWithMethodsAndProperties) {
  auto code = Compile(
      "function F: string; var c: TCounter; i: Integer; begin c := TCounter.Create;\n"
      "  try for i := 1 to 3 do c.Add(i * 10); c[1] := 5; with c do Add(Count);\n"
      "  Result := c.ClassName + IntToStr(c.Count) + ':' + IntToStr(c.Items[0] + c[1] + c[3]);\n"
      "  finally c.Free; end; end;\n"
      "function UseAfterFree: Integer; var c: TCounter; begin c := TCounter.Create; c.Free; Result := c.Count; end;\n"
      "function Nil_: Integer; var c: TCounter; begin Result := c.Count; end;\n"
      "function Leak: Integer; var c: TCounter; begin c := TCounter.Create; c.Add(1); Result := c.Count; end;\n"
      "function BadIndex: Integer; var c: TCounter; begin c := TCounter.Create; Result := c[5]; end;\n"
      "function Classes: string; var o: TObject; begin o := TObject.Create; if not (o is TCounter) then Result := 'o';\n"
      "  o := TCounter.Create; if o is TCounter then Result := Result + IntToStr((o as TCounter).Count); end;\n"
      "function BadCast: Integer; var o: TObject; begin o := TObject.Create; Result := (o as TCounter).Count; end;");
  ASSERT_NE(nullptr, code);
  // Adds give 10, 20, 30. Then c[1] := 5, and Add(Count) appends 3, so Count is 4 and Items[0] +
  // c[1] + c[3] = 10 + 5 + 3 = 18.
  EXPECT_EQ("TCounter4:18", Call(code, "F"));
  EXPECT_NE(std::string::npos, Call(code, "UseAfterFree").find("freed"));
  EXPECT_NE(std::string::npos, Call(code, "Nil_").find("nil"));
  // Leak never frees its counter; the live-instance check below still expects zero afterwards.
  EXPECT_EQ("1", Call(code, "Leak"));
  EXPECT_EQ("!List index out of bounds", Call(code, "BadIndex"));
  EXPECT_EQ("o0", Call(code, "Classes"));
  EXPECT_EQ("!Invalid class typecast", Call(code, "BadCast"));
  // Instances the script never freed die with the call.
  EXPECT_EQ(0, gLiveCounters.load());
}

TEST(ScriptHost, ReadOnlyPropertiesAndWrongMembersDoNotCompile) {
  // Each source must fail to compile: writing read-only Count, an unknown member, assigning the
  // indexed Items without an index, and an integer stored in a class variable.
  const char* const bad[] = {
      "procedure P; var c: TCounter; begin c := TCounter.Create; c.Count := 1; end;",
      "procedure P; var c: TCounter; begin c := TCounter.Create; c.Nope; end;",
      "procedure P; var c: TCounter; begin c := TCounter.Create; c.Items := 1; end;",
      "procedure P; var c: TCounter; begin c := 5; end;",
  };
  for (const char* src : bad) {
    SCOPED_TRACE(src);
    CompileError error;
    EXPECT_EQ(nullptr, CompileScript(src, kUnits, &error));
  }
}

TEST(ScriptHost, FunctionsAreFoundByNameIgnoringCase) {
  auto code = Compile(
      "function Decode(s1, s2: string): string; begin Result := s2 + s1; end;\n"
      "function Half(n: Integer): Integer; begin Result := n div 2; end;\n"
      "function FloatText(r: Double): string; begin Result := IntToStr(Trunc(r * 10)); end;\n"
      "function Flag(b: Boolean; c: Char; r: Double): string; begin if b then Result := c + FloatText(r); end;\n"
      "procedure Nothing; begin end;");
  ASSERT_NE(nullptr, code);
  struct Row {
    const char* fn;
    std::vector<std::string> args;
    const char* want;  // "!" + words for a failed call
  };
  const Row rows[] = {
      {"decode", {"a", "b"}, "ba"},
      {"DECODE", {"1", "2"}, "21"},
      {"Half", {"42"}, "21"},
      {"Half", {"$10"}, "8"},
      {"Flag", {"true", "x", "1.5"}, "x15"},
      {"Nothing", {}, ""},
      {"Missing", {}, "!no such function"},
      {"Twice", {"a"}, "!no such function"},  // library routines are not the script's own
      {"Decode", {"a"}, "!expects 2 arguments"},
      {"Decode", {"a", "b", "c"}, "!expects 2 arguments"},
      {"Half", {"abc"}, "!does not convert"},
      {"Half", {"99999999999"}, "!does not convert"},
      {"Flag", {"true", "xy", "1"}, "!does not convert"},
  };
  // Failure rows are matched by the "!" prefix plus a phrase from the message, not by the whole
  // text.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fn);
    std::string got = Call(code, r.fn, r.args);
    std::string want = r.want;
    // rfind with position 0 only checks whether the string starts with "!".
    if (want.rfind('!', 0) == 0) {
      EXPECT_EQ(0u, got.rfind('!', 0)) << got;
      EXPECT_NE(std::string::npos, got.find(want.substr(1))) << got;
    } else {
      EXPECT_EQ(want, got);
    }
  }
}

TEST(ScriptHost, TextCrossesAsEightBitBytes) {
  // The two input bytes arrive as one character, so Length is 1.
  auto code = Compile("function F(s: string): string; begin Result := IntToStr(Length(s)) + s + #233; end;");
  // "é" is one byte inside the script and comes back as UTF-8.
  EXPECT_EQ("1\xC3\xA9\xC3\xA9", Call(code, "F", {"\xC3\xA9"}));
}

TEST(ScriptHost, EveryCallStartsWithFreshGlobals) {
  auto code = Compile("var Hits: Integer; Log: string = 'log:';\n"
                      "function Bump(s: string): string; begin Inc(Hits); Log := Log + s; Result := IntToStr(Hits) + Log; end;");
  // Hits starts at 0 and Log at 'log:' on each call, so the second call also reports 1 and loses
  // "a".
  EXPECT_EQ("1log:a", Call(code, "Bump", {"a"}));
  EXPECT_EQ("1log:b", Call(code, "Bump", {"b"}));
}

TEST(ScriptHost, ScriptErrorsFailTheCall) {
  auto code = Compile("function F: string; begin raise 'bad page'; end;\n"
                      "function G: string; var a: array of Integer; begin Result := IntToStr(a[0]); end;");
  EXPECT_EQ("!bad page", Call(code, "F"));
  EXPECT_EQ("!Range check error", Call(code, "G"));
  // A null script fails and leaves the result empty, not "stale".
  std::string result = "stale";
  EXPECT_FALSE(RunScriptFunction(nullptr, "F", {}, result));
  EXPECT_EQ("", result);
}

TEST(ScriptHost, LimitsEndTheCallAndCannotBeCaught) {
  auto code = Compile(
      "function Spin: Integer; begin try while True do Inc(Result); except Result := -1; end; end;\n"
      "function Deep: Integer; begin try Result := Deep + 1; except Result := -1; end; end;\n"
      "function Grow: Integer; var s: string; begin s := 'x'; try while True do s := s + s; except end; Result := Length(s); end;\n"
      "function Big: Integer; var a: array of Integer; begin try SetLength(a, 100000000); except end; Result := Length(a); end;\n"
      "function Slow: Integer; var i: Integer; begin while True do begin i := 0; while i < 1000 do Inc(i); end; end;\n"
      "function Many: Integer; var c: TCounter; begin while True do begin c := TCounter.Create; c.Free; end; end;");
  struct Row {
    const char* fn;
    TScriptLimits limits;
    const char* words;
  };
  // Each limit set starts from the defaults and changes only what one row needs. The scripts wrap
  // their loops in try/except, yet the limit message must still end the call.
  TScriptLimits steps;
  steps.MaxSteps = 1'000'000;
  TScriptLimits depth;
  depth.MaxCallDepth = 200;
  TScriptLimits size;
  size.MaxStringBytes = 1 << 20;
  size.MaxArrayItems = 1 << 20;
  TScriptLimits time;
  // The step count is unbounded, so only the 50 ms clock can stop Slow.
  time.MaxSteps = UINT64_MAX;
  time.MaxMilliseconds = 50;
  TScriptLimits objects;
  // Many's endless create/free loop is expected to end with "Object limit" under a cap of 1000
  // items.
  objects.MaxArrayItems = 1000;
  const Row rows[] = {
      {"Spin", steps, "Step limit"},
      {"Many", objects, "Object limit"},
      {"Deep", depth, "Call depth"},
      {"Grow", size, "String size"},
      {"Big", size, "Array size"},
      {"Slow", time, "Time limit"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fn);
    RunOptions options;
    options.limits = r.limits;
    std::string got = Call(code, r.fn, {}, options);
    EXPECT_NE(std::string::npos, got.find(r.words)) << got;
  }
}

// A job takes its limits from the settings snapshot it started with; a call
// never looks at the process-wide settings, so publishing new ones while a
// job runs changes nothing for it.
TEST(ScriptHost, LimitsComeFromTheSnapshotTheCallerPasses) {
  // Kept so the process-wide settings can be restored at the end.
  const auto saved = GetRunningSettings();
  const TScriptLimits defaults;
  const TScriptLimits fromInitial = LimitsFrom(InitialSettings());
  EXPECT_EQ(defaults.MaxSteps, fromInitial.MaxSteps);
  EXPECT_EQ(defaults.MaxMilliseconds, fromInitial.MaxMilliseconds);
  EXPECT_EQ(defaults.MaxCallDepth, fromInitial.MaxCallDepth);
  EXPECT_EQ(defaults.MaxStringBytes, fromInitial.MaxStringBytes);
  EXPECT_EQ(defaults.MaxArrayItems, fromInitial.MaxArrayItems);

  auto code = Compile("function Count(n: Integer): Integer; begin while Result < n do Inc(Result); end;");
  TRunningSettings tight = *saved;
  tight.ScriptMaxSteps = 1000;
  RunOptions fromSnapshot;
  fromSnapshot.limits = LimitsFrom(tight);
  // Limits built from the tight snapshot stop the count at 1000 steps.
  EXPECT_NE(std::string::npos, Call(code, "Count", {"100000"}, fromSnapshot).find("Step limit"));
  PublishRunningSettings(tight);
  // With the tight settings published, a call with default options still counts to 100000, because
  // it reads no process-wide settings.
  EXPECT_EQ("100000", Call(code, "Count", {"100000"}));
  PublishRunningSettings(*saved);
}

TEST(ScriptHost, AStopRequestEndsARunningCall) {
  auto code = Compile("function Spin: Integer; begin while True do Inc(Result); end;");
  std::stop_source stop;
  RunOptions options;
  options.stop = stop.get_token();
  // The unbounded step count and a minute-long clock leave the stop token as the only thing that
  // ends Spin.
  options.limits.MaxSteps = UINT64_MAX;
  options.limits.MaxMilliseconds = 60'000;
  std::string got;
  std::thread runner([&] { got = Call(code, "Spin", {}, options); });
  // The stop may come before or after the thread starts spinning; either way the call must report
  // "!Aborted".
  stop.request_stop();
  runner.join();
  EXPECT_EQ("!Aborted", got);
}

TEST(ScriptHost, ThreadsShareOneCompiledScript) {
  auto code = Compile("var Acc: string;\n"
                      "function Build(s: string): string; var i: Integer; begin for i := 1 to 50 do Acc := Acc + s;\n"
                      "  Result := Copy(Acc, 1, 3) + IntToStr(Length(Acc)); end;");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::string arg(1, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) {
        // Globals are fresh per call, so Acc ends as 50 copies of this thread's letter; any
        // sharing between threads would change the first three letters or the length.
        if (Call(code, "Build", {arg}) != arg + arg + arg + "50") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
}

TEST(ScriptHost, EveryLibraryDeclarationCompiles) {
  CompileError error;
  // No unit list is given, so only the library declarations are available.
  auto code = CompileScript(
      "function F(s: string): string; var sl: TStringList; i: Integer; begin sl := TStringList.Create;\n"
      "  try sl.CommaText := s; sl.Sort; for i := 0 to sl.Count - 1 do Result := Result + Format('%d=%s;', [i, sl[i]]);\n"
      "  Result := Result + IntToHex(255, 4) + IntToStr(sl.IndexOf('b')); finally sl.Free; end; end;",
      &error);
  ASSERT_NE(nullptr, code) << error.message;
  // CommaText "c,a,b" sorts to a, b, c; IntToHex(255, 4) is "00FF", and "b" sits at index 1.
  EXPECT_EQ("0=a;1=b;2=c;00FF1", Call(code, "F", {"c,a,b"}));
}


TEST(ScriptHost, FirstCompileErrorGoesToTheDebugLog) {
  auto sink = std::make_shared<test::RecordingSink>();
  TRunningSettings settings = *GetRunningSettings();
  // Debug mode and the sink must both be set before compiling; both are undone afterwards so later
  // tests log nothing here.
  settings.DebugMode = true;
  PublishRunningSettings(settings);
  SetDebugSink(sink);
  auto code = CompileScript("function F: string;\nbegin\n  Result := Nope + Other;\nend;", kUnits);
  SetDebugSink(nullptr);
  settings.DebugMode = false;
  PublishRunningSettings(settings);

  EXPECT_EQ(nullptr, code);
  ASSERT_EQ(1u, sink->lines.size());
  EXPECT_NE(std::string::npos, sink->lines[0].find("[Error] (3:13): Unknown identifier 'Nope'")) << sink->lines[0];
}

}  // namespace
}  // namespace pelk::script
