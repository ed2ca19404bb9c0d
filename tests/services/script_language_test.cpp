// The language, one construct per row: a short script whose function F gives
// the expected text, or fails with an error that contains the expected words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/script/script.h"

namespace pelk::script {
namespace {

// Checks the script language by compiling short sources with no units, calling their function F,
// and comparing the text F returns with an expected value. RunF folds both kinds of failure into
// the returned text: a compile error becomes text starting with "compile: " and a failed call
// becomes text starting with "!". That lets one string compare cover success, runtime errors and
// compile errors alike. RunTable runs a list of named cases through RunF and matches "!words" by
// substring, and everything else exactly. Several tests build sources in code, such as deep
// nesting, long chains and huge literals, to check the compiler's limits; CompileErrors checks
// message, line and column directly.
struct Case {
  const char* name;
  const char* source;
  const char* want;  // result text, or "!words" for a failed call
};

// Compiles with an empty unit list, so only built-in names resolve; a source with "uses SysUtils"
// fails as an unknown unit. On a compile failure the message is returned after "compile: ", in the
// form the tables quote, such as "[Error] (2:38): ...". The args are passed to F as text, and the
// call converts them: LongChainsAndDeepNesting passes "999" to an Integer parameter n.
std::string RunF(const std::string& source, const std::vector<std::string>& args = {}) {
  CompileError error;
  auto code = CompileScript(source, std::span<const UnitTable* const>{}, &error);
  // The "compile: " prefix lets a table row expect an exact compile message, because RunTable
  // compares non-'!' rows whole.
  if (code == nullptr) return "compile: " + error.message;
  std::string result;
  TError failure;
  // result is read only when the call succeeds; on failure the returned text is the runtime
  // message behind a '!' marker.
  if (!RunScriptFunction(code, "F", args, result, {}, &failure)) return "!" + failure.Message;
  return result;
}

// Each case runs with no arguments, so every F in these tables takes no parameters.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the case in any failure report, since the cases share one test body.
    SCOPED_TRACE(c.name);
    std::string got = RunF(c.source);
    std::string want = c.want;
    // A row whose want starts with '!' expects a failed call: for "!Range check", got must start
    // with '!' and contain "Range check" somewhere after it.
    if (!want.empty() && want[0] == '!') {
      // Checked before got[0] is read, so an empty result does not index past the end. A failing
      // ASSERT returns from RunTable, which skips the remaining cases of that table.
      ASSERT_FALSE(got.empty());
      EXPECT_EQ('!', got[0]) << got;
      EXPECT_NE(std::string::npos, got.find(want.substr(1))) << got;
    } else {
      // Exact match, covering both normal results and full compile-error text; a call that fails
      // where "3" was expected returns "!..." and fails here.
      EXPECT_EQ(want, got);
    }
  }
}

// Checks lexical rules. Keywords and names ignore letter case, so FUNCTION f is found when F is
// called. Quoted text and #codes join with no operator between them: 'it''s' reads as it's. In the
// numbers row, $FF + 10 gives 265, and r = 150 / 4 = 37.5, so Trunc(r * 10) gives 375.
TEST(ScriptLanguage, LexisAndLiterals) {
  RunTable({
      {"three comment forms, any letter case",
       "{ brace } (* paren *) // line\nFUNCTION f: STRING; BEGIN RESULT := 'ok'; END;", "ok"},
      {"quotes and character codes", "function F: string; begin Result := 'it''s'#33#$41'!'; end;", "it's!A!"},
      {"hex, decimal and real numbers",
       "function F: string; var r: Double; begin r := 1.5e2 / 4; Result := IntToStr($FF + 10) + ' ' + IntToStr(Trunc(r * 10)); end;",
       "265 375"},
      {"a lone quoted character is a Char", "function F: Integer; begin Result := Ord('A'); end;", "65"},
  });
}

// Checks declarations and calls. Twice folds to 42 at compile time. P(5, b, c) turns b = 1 into 6
// and sets c to 'x'. Up(s) changes s but leaves t as 'abc', so a string copy is split on write.
// G(1) + G(1, 1) is 11 + 2 = 13. IsEven and IsOdd can call each other only because IsOdd is
// declared forward first.
TEST(ScriptLanguage, DeclarationsAndRoutines) {
  RunTable({
      {"const, type and var sections",
       "const Greeting = 'hi'; Twice = 2 * 21;\n"
       "type TNum = Integer;\n"
       "var G: TNum;\n"
       "function F: string; begin G := Twice; Result := Greeting + IntToStr(G); end;",
       "hi42"},
      {"var, const and out parameters",
       "procedure P(const A: Integer; var B: Integer; out C: string); begin B := B + A; C := 'x'; end;\n"
       "function F: string; var b: Integer; c: string; begin b := 1; P(5, b, c); Result := IntToStr(b) + c; end;",
       "6x"},
      {"var parameter reaches into a string", "procedure Up(var S: string); begin S[1] := 'X'; end;\n"
       "function F: string; var s, t: string; begin s := 'abc'; t := s; Up(s); Result := s + t; end;",
       "Xbcabc"},
      {"forward declaration and mutual recursion",
       "function IsOdd(n: Integer): Boolean; forward;\n"
       "function IsEven(n: Integer): Boolean; begin if n = 0 then Result := True else Result := IsOdd(n - 1); end;\n"
       "function IsOdd(n: Integer): Boolean; begin if n = 0 then Result := False else Result := IsEven(n - 1); end;\n"
       "function F: Boolean; begin Result := IsEven(10) and not IsEven(7); end;",
       "True"},
      {"Exit leaves early and keeps Result",
       "function F: Integer; var i: Integer; begin Result := 0; for i := 1 to 10 do begin Result := i; if i = 3 then Exit; end; end;",
       "3"},
      {"assigning the function name sets the result", "function F: Integer; begin F := 7; end;", "7"},
      {"default parameter", "function G(a: Integer; b: Integer = 10): Integer; begin Result := a + b; end;\n"
       "function F: Integer; begin Result := G(1) + G(1, 1); end;", "13"},
      {"procedural variable",
       "type TFn = function(x: Integer): Integer;\n"
       "function Dbl(x: Integer): Integer; begin Result := x * 2; end;\n"
       "function F: Integer; var p: TFn; begin p := @Dbl; Result := p(21); end;",
       "42"},
  });
}

// Integer arithmetic wraps at the variable's width. MaxInt + 1 becomes -2147483648, and 65536 *
// 65536 is 2^32, which wraps to 0, so adding 5 gives 5. For Byte, 250 + 10 = 260 is stored as 4,
// Byte(300) is 44, and 4 + 44 = 48. Inc(MaxInt, 2) gives -2147483647. 1 shl 33 uses a count of 33
// mod 32 = 1, giving 2. -1 shr 28 shifts in zeros, leaving 15. Only div fails on the lowest value
// divided by -1; mod returns 0.
TEST(ScriptLanguage, IntegersWrapAndFail) {
  RunTable({
      {"Integer wraps at 32 bits", "function F: Integer; var i: Integer; begin i := MaxInt; i := i + 1; Result := i; end;", "-2147483648"},
      {"multiplication wraps", "function F: Integer; var i: Integer; begin i := 65536; Result := i * i + 5; end;", "5"},
      {"Int64 does not", "function F: Int64; var i: Int64; begin i := MaxInt; Result := i + 1; end;", "2147483648"},
      {"Cardinal wraps below zero", "function F: Int64; var c: Cardinal; begin c := 0; Dec(c); Result := c; end;", "4294967295"},
      {"Byte typecast and store", "function F: Integer; var b: Byte; begin b := 250; b := b + 10; Result := b + Byte(300); end;", "48"},
      {"Inc and Dec wrap like the variable", "function F: Integer; var i: Integer; begin i := MaxInt; Inc(i, 2); Result := i; end;", "-2147483647"},
      {"div and mod truncate toward zero", "function F: string; begin Result := IntToStr(-7 div 2) + ' ' + IntToStr(-7 mod 2); end;", "-3 -1"},
      {"shl masks the count, shr is logical",
       "function F: string; var i: Integer; begin i := -1; Result := IntToStr(1 shl 33) + ' ' + IntToStr(i shr 28); end;",
       "2 15"},
      {"division by zero", "function F: Integer; var z: Integer; begin z := 0; Result := 1 div z; end;", "!Division by zero"},
      {"mod by zero", "function F: Integer; var z: Integer; begin z := 0; Result := 1 mod z; end;", "!Division by zero"},
      {"real division by zero", "function F: Double; var z: Double; begin z := 0; Result := 1 / z; end;", "!Division by zero"},
      {"lowest Integer div -1", "function F: Integer; var a, b: Integer; begin a := -2147483648; b := -1; Result := a div b; end;",
       "!overflow"},
      {"lowest Int64 div -1",
       "function F: Int64; var a, b: Int64; begin a := -9223372036854775807; a := a - 1; b := -1; Result := a div b; end;",
       "!overflow"},
      {"lowest Integer mod -1 is 0", "function F: Integer; var a, b: Integer; begin a := -2147483648; b := -1; Result := a mod b; end;", "0"},
  });
}

// Round(2.5) = 2 and Round(3.5) = 4 round half to even, and Trunc(-2.7) = -2, which gives "24-2".
// In the next row, Int(2.7) * 10 + Frac(2.5) * 10 = 20 + 5 = 25, followed by Abs 4, Sqr 25 and
// Sqrt 9, then 'o' because 3 is odd.
TEST(ScriptLanguage, RealsAndArithmeticIntrinsics) {
  RunTable({
      {"real result text", "function F: Double; begin Result := 1 / 4; end;", "0.25"},
      {"integer into real", "function F: Double; var i: Integer; begin i := 3; Result := i * 0.5; end;", "1.5"},
      {"Round is banker's, Trunc cuts",
       "function F: string; begin Result := IntToStr(Round(2.5)) + IntToStr(Round(3.5)) + IntToStr(Trunc(-2.7)); end;", "24-2"},
      {"Int, Frac, Abs, Sqr, Sqrt, Odd",
       "function F: string; begin Result := IntToStr(Trunc(Int(2.7) * 10 + Frac(2.5) * 10)) + IntToStr(Abs(-4)) + IntToStr(Sqr(5)) + "
       "IntToStr(Trunc(Sqrt(81))); if Odd(3) then Result := Result + 'o'; end;",
       "254259o"},
      {"Sqrt of a negative number", "function F: Double; var d: Double; begin d := -1; Result := Sqrt(d); end;", "!Invalid floating point"},
  });
}

// Checks precedence and evaluation order. 2 + 3 * 4 - 6 div 2 = 2 + 12 - 3 = 11. True or (False
// and False) is True. -2 * 3 + 1 = -5. In both short-circuit rows the right operand would divide
// by zero, so getting a result proves it never ran. 6 xor 3 = 5, and not 0 = -1.
TEST(ScriptLanguage, BooleansAndPrecedence) {
  RunTable({
      {"* before +", "function F: Integer; begin Result := 2 + 3 * 4 - 6 div 2; end;", "11"},
      {"and binds tighter than or", "function F: Boolean; begin Result := True or False and False; end;", "True"},
      {"relations need brackets around and",
       "function F: Boolean; var a, b: Integer; begin a := 1; b := 2; Result := (a < b) and (b > a); end;", "True"},
      {"unary minus", "function F: Integer; begin Result := -2 * 3 + -(-1); end;", "-5"},
      {"and short-circuits",
       "function F: Boolean; var x: Integer; begin x := 0; Result := (x <> 0) and (10 div x > 1); end;", "False"},
      {"or short-circuits",
       "function F: Boolean; var x: Integer; begin x := 0; Result := (x = 0) or (10 div x > 1); end;", "True"},
      {"xor on booleans and integers",
       "function F: string; begin Result := IntToStr(6 xor 3); if True xor False then Result := Result + 'y'; end;", "5y"},
      {"not on integers is bitwise", "function F: Integer; begin Result := not 0; end;", "-1"},
  });
}

// `not` on a Boolean is logical wherever the result goes: stored, returned,
// compared, passed, kept in records and arrays, or turned into a number.
TEST(ScriptLanguage, NotOnBooleansIsLogicalEverywhere) {
  // S shows both the branch a Boolean takes and its Ord, so a value that tests true while holding
  // an ordinal other than 1 shows up as a mismatch, such as "T" with a digit other than 1.
  const std::string helpers =
      "function S(b: Boolean): string; begin if b then Result := 'T' else Result := 'F'; "
      "Result := Result + IntToStr(Ord(b)); end;\n"
      "function Neg(b: Boolean): Boolean; begin Result := not b; end;\n";
  struct Row {
    const char* name;
    // Appended after "function F: string; " unless want is null.
    const char* body;  // the body of F: string
    const char* want;
  };
  // The last row gives bitwise results: not 5 = -6 as an Integer and not 5 = 250 as a Byte.
  const Row rows[] = {
      {"stored", "var b, c: Boolean; begin c := True; b := not c; Result := S(b); end;", "F0"},
      {"stored from False", "var b, c: Boolean; begin c := False; b := not c; Result := S(b); end;", "T1"},
      {"returned", "begin Result := S(Neg(True)) + S(Neg(False)); end;", "F0T1"},
      {"Ord of not", "var x: Integer; begin x := 5; Result := IntToStr(Ord(not (x > 3))) + IntToStr(Ord(not False)); end;", "01"},
      {"compared with True", "var x: Integer; begin x := 5; Result := S(not (x > 3) = True) + S((not (x > 9)) = True); end;", "F0T1"},
      {"compared with each other", "var a, b: Boolean; begin a := True; b := False; Result := S(not a = b) + S(not a <> b); end;", "T1F0"},
      {"passed", "var c: Boolean; begin c := False; Result := S(not c); end;", "T1"},
      {"record field", "var r: record f: Boolean; end; begin r.f := not True; Result := S(r.f) + S(not r.f); end;", "F0T1"},
      {"array item", "var a: array[0..1] of Boolean; begin a[0] := not False; a[1] := not a[0]; Result := S(a[0]) + S(a[1]); end;", "T1F0"},
      {"double not", "var b: Boolean; begin b := True; b := not not b; Result := S(b); end;", "T1"},
      {"in a Variant", "var v: Variant; begin v := not True; if v then Result := 'T' else Result := 'F'; end;", "F"},
      {"in a global", "var G: Boolean;\nfunction F: string; begin G := not G; Result := S(G); end;", nullptr},
      {"integer and Byte stay bitwise", "var b: Byte; begin b := 5; Result := IntToStr(not 5) + ' ' + IntToStr(not b); end;", "-6 250"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A null want marks a full source that declares a global before F, so the F header is not
    // prepended. The test expects G to start False, so not G gives "T1".
    if (r.want == nullptr) {
      EXPECT_EQ("T1", RunF(helpers + r.body));
      continue;
    }
    // The helpers come first so that S and Neg are declared before F uses them.
    EXPECT_EQ(r.want, RunF(helpers + "function F: string; " + r.body));
  }
}

// Strings index from 1, so 'abc' accepts only indexes 1 to 3, and both 0 and 4 fail with a range
// check. Assigning to b[1] leaves a unchanged, which gives "abczbc". Comparison is byte-wise, so
// 'B' < 'a' and a prefix sorts first. Length(#200#201) = 2 counts bytes.
TEST(ScriptLanguage, StringsAndCharacters) {
  RunTable({
      {"1-based indexing", "function F: Char; var s: string; begin s := 'abc'; Result := s[2]; end;", "b"},
      {"index 0 is out of range", "function F: Char; var s: string; begin s := 'abc'; Result := s[0]; end;", "!Range check"},
      {"index past the end is out of range", "function F: Char; var s: string; begin s := 'abc'; Result := s[4]; end;", "!Range check"},
      {"writing a character copies a shared string",
       "function F: string; var a, b: string; begin a := 'abc'; b := a; b[1] := 'z'; Result := a + b; end;", "abczbc"},
      {"comparison is by bytes", "function F: Boolean; begin Result := ('abc' < 'abd') and ('B' < 'a') and ('ab' < 'abc'); end;", "True"},
      {"Chr and Ord round-trip", "function F: string; begin Result := Chr(Ord('a') + 1) + Chr(255); end;", "b\xC3\xBF"},
      {"string of 8-bit bytes keeps length in bytes", "function F: Integer; begin Result := Length(#200#201); end;", "2"},
      {"SetLength and Length", "function F: Integer; var s: string; begin SetLength(s, 5); Result := Length(s); end;", "5"},
  });
}

TEST(ScriptLanguage, CopyPosDeleteInsertEdges) {
  struct Row {
    const char* expr;
    const char* want;
  };
  const Row rows[] = {
      {"Copy('hello', 2, 3)", "ell"},
      {"Copy('hello', 0, 2)", "he"},       // a start below 1 counts from 1
      {"Copy('hello', 4, 100)", "lo"},     // the count is clipped
      {"Copy('hello', 6, 1)", ""},         // past the end
      {"Copy('hello', 2, -1)", ""},        // a negative count
      {"Copy('hello', 3)", "llo"},         // no count: to the end
      {"IntToStr(Pos('l', 'hello'))", "3"},
      {"IntToStr(Pos('', 'hello'))", "0"},
      {"IntToStr(Pos('x', 'hello'))", "0"},
  };
  // Each expr is the whole right-hand side of Result; integer results go through IntToStr so every
  // row compares text.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expr);
    EXPECT_EQ(r.want, RunF(std::string("function F: string; begin Result := ") + r.expr + "; end;"));
  }
  // Each edit runs on s = 'hello' and the row expects s afterwards. Delete ignores a start below 1
  // or past the end and clips an oversized count. Insert clamps its index, so 0 inserts at the
  // front and 99 appends.
  const Row edits[] = {
      {"Delete(s, 2, 2)", "hlo"},
      {"Delete(s, 0, 2)", "hello"},   // index below 1: nothing
      {"Delete(s, 6, 1)", "hello"},   // past the end: nothing
      {"Delete(s, 4, 99)", "hel"},    // count clipped
      {"Delete(s, 2, -1)", "hello"},
      {"Insert('XY', s, 1)", "XYhello"},
      {"Insert('XY', s, 0)", "XYhello"},
      {"Insert('XY', s, 6)", "helloXY"},
      {"Insert('XY', s, 99)", "helloXY"},
      {"Insert('XY', s, 3)", "heXYllo"},
  };
  // The expr is a statement here, not an expression, so it is followed by "; Result := s".
  for (const Row& r : edits) {
    SCOPED_TRACE(r.expr);
    EXPECT_EQ(r.want, RunF(std::string("function F: string; var s: string; begin s := 'hello'; ") + r.expr + "; Result := s; end;"));
  }
}

// Checks the structured types. Green has Ord 1, High(TColor) is Blue with Ord 2, and Succ(Green)
// has Ord 2, giving "122". The set goes from [1,3,4,5] to {3,5,9} after Include 9, Exclude 4 and
// removing 1, so 'a', 'b' and 'c' are added and 'X' is not. The array row sums 1 + 4 + 9 plus a
// Length of 3 = 17. The dynamic array row gets "AC4" because SetLength grows the array with an
// empty a[3].
TEST(ScriptLanguage, StructuredTypes) {
  RunTable({
      {"enumerations", "type TColor = (Red, Green, Blue);\n"
       "function F: string; var c: TColor; begin c := Green; Result := IntToStr(Ord(c)) + IntToStr(Ord(High(TColor))) + IntToStr(Ord(Succ(c))); end;",
       "122"},
      {"sets", "type TDigits = set of 0..9;\n"
       "function F: string; var s: TDigits; begin s := [1, 3..5]; Include(s, 9); Exclude(s, 4); s := s - [1];\n"
       "if 3 in s then Result := 'a'; if not (4 in s) then Result := Result + 'b'; if 9 in s then Result := Result + 'c';\n"
       "if 1 in s then Result := Result + 'X'; end;",
       "abc"},
      {"character sets", "function F: Integer; var s: string; i: Integer; begin s := 'a1-B2'; Result := 0;\n"
       "for i := 1 to Length(s) do if s[i] in ['0'..'9'] then Inc(Result); end;",
       "2"},
      {"static arrays with bounds", "function F: Integer; var a: array[1..3] of Integer; i: Integer; begin\n"
       "for i := Low(a) to High(a) do a[i] := i * i; Result := a[1] + a[2] + a[3] + Length(a); end;",
       "17"},
      {"static array index out of range", "function F: Integer; var a: array[1..3] of Integer; i: Integer; begin i := 4; Result := a[i]; end;",
       "!Range check"},
      {"dynamic arrays", "function F: string; var a: array of string; i: Integer; begin SetLength(a, 3);\n"
       "for i := 0 to High(a) do a[i] := Chr(65 + i); SetLength(a, 4); Result := a[0] + a[2] + IntToStr(Length(a)) + a[3]; end;",
       "AC4"},
      {"dynamic array copies are shared", "type TA = array of Integer;\n"
       "function F: Integer; var a, b: TA; begin SetLength(a, 1); b := a; b[0] := 5; Result := a[0]; end;",
       "5"},
      {"records are values", "type TP = record X, Y: Integer; Name: string; end;\n"
       "function F: string; var a, b: TP; begin a.X := 1; a.Name := 'a'; b := a; b.X := 2; b.Name := 'b';\n"
       "Result := IntToStr(a.X) + a.Name + IntToStr(b.X) + b.Name; end;",
       "1a2b"},
      {"records passed by value are copies",
       "type TP = record X: Integer; end;\n"
       "procedure Bump(p: TP); begin p.X := 99; end;\n"
       "procedure BumpVar(var p: TP); begin p.X := 7; end;\n"
       "function F: Integer; var a: TP; begin a.X := 1; Bump(a); Result := a.X; BumpVar(a); Result := Result * 10 + a.X; end;",
       "17"},
      {"with on a record", "type TP = record X, Y: Integer; end;\n"
       "function F: Integer; var p: TP; begin with p do begin X := 3; Y := 4; end; Result := p.X * p.Y; end;",
       "12"},
      {"boolean fields and results compare as ordinals",
       "type TR = record On: Boolean; end;\n"
       "function Yes: Boolean; begin Result := True; end;\n"
       "function F: Boolean; var r: TR; begin r.On := True; Result := (r.On = True) and (Yes = True) and (Ord(r.On) = 1); end;",
       "True"},
      {"a static array as an open array counts from 0",
       "function Last(const A: array of Integer): Integer; begin Result := A[High(A)] * 10 + Low(A); end;\n"
       "function F: Integer; var a: array[5..7] of Integer; begin a[7] := 4; Result := Last(a) + Length(a) * 100; end;",
       "340"},
      {"typed array constants",
       "const Names: array[1..3] of string = ('one', 'two', 'three'); Grid: array[0..1, 0..1] of Integer = ((1, 2), (3, 4));\n"
       "function F: string; var copy: array[1..3] of string; begin copy := Names; copy[1] := 'x';\n"
       "Result := Names[1] + copy[1] + Names[High(Names)] + IntToStr(Grid[1, 0] + Grid[0][1]); end;",
       "onexthree5"},
      {"array of records", "type TP = record X: Integer; end;\n"
       "function F: Integer; var a: array[0..1] of TP; begin a[1].X := 5; Result := a[0].X + a[1].X; end;",
       "5"},
  });
}

// A bracketed list reads as a set or an array by where it goes; one item of
// an ordinal type must not make it a set when an array is wanted.
TEST(ScriptLanguage, BracketedListsAsArrays) {
  // The compile-error rows pin the exact line:column of the message. The 'x' into array of Integer
  // row expects the error at column 63, which is where the bracketed list starts.
  RunTable({
      {"one character into an open array of Char",
       "function N(const a: array of Char): Integer; begin Result := Length(a); end;\n"
       "function F: Integer; begin Result := N(['x']) * 10 + N(['x', 'y']); end;",
       "12"},
      {"one Boolean into an open array of Boolean",
       "function Any(const a: array of Boolean): Boolean; var i: Integer; begin for i := 0 to High(a) do if a[i] then Result := True; end;\n"
       "function F: Boolean; begin Result := Any([1 = 1]) and not Any([False]); end;",
       "True"},
      {"characters into an array of string",
       "function Join(const a: array of string): string; var i: Integer; begin for i := 0 to High(a) do Result := Result + a[i] + ';'; end;\n"
       "function F: string; begin Result := Join(['x']) + Join(['a', 'bc']) + Join([]); end;",
       "x;a;bc;"},
      {"one item into array of const", "function N(const a: array of const): Integer; begin Result := Length(a); end;\n"
       "function F: Integer; begin Result := N([True]) + N(['x']) + N([1.5]); end;",
       "3"},
      {"assigned to dynamic arrays",
       "type TS = array of string;\n"
       "function F: string; var c: array of Char; b: array of Boolean; s: TS; begin c := ['x']; b := [True, False]; s := ['p', 'qr'];\n"
       "Result := c[0] + IntToStr(Length(b)) + s[1]; if b[0] then Result := Result + 'T'; s := []; Result := Result + IntToStr(Length(s)); end;",
       "x2qrT0"},
      {"a typed dynamic array parameter",
       "type TS = array of string; function First(a: TS): string; begin Result := a[0]; end;\n"
       "function F: string; begin Result := First(['x']); end;",
       "x"},
      {"a range has no array reading", "function N(const a: array of Integer): Integer; begin Result := Length(a); end;\n"
       "function F: Integer; begin Result := N([1..3]); end;",
       "compile: [Error] (2:38): Ordinal range in an array argument"},
      {"items must fit the element type", "function F: Integer; var a: array of Integer; begin a := ['x']; Result := 0; end;",
       "compile: [Error] (1:63): Incompatible types: 'Integer' and 'Char'"},
  });
}

// Checks statements. The Byte loop from 250 to 255 runs 6 times and stops at the top of the type.
// The while loop adds 1, skips 2, adds 3 and 4, and breaks at 5, giving "134". repeat stops at 12,
// the first multiple of 3 above 10. In the finally row, P's Exit runs its finally ('f'), the raise
// runs the inner finally ('g'), and the empty except swallows the error. Break at i = 3 still runs
// the finally, so Result counts 3.
TEST(ScriptLanguage, Statements) {
  RunTable({
      {"case with values, ranges and else",
       "function G(i: Integer): string; begin case i of 1: Result := 'one'; 2, 3: Result := 'few'; 4..9: Result := 'many'; else Result := 'lots'; end; end;\n"
       "function F: string; begin Result := G(1) + G(3) + G(7) + G(100); end;",
       "onefewmanylots"},
      {"case on strings", "function G(s: string): Integer; begin case s of 'a': Result := 1; 'bb', 'cc': Result := 2; else Result := 0; end; end;\n"
       "function F: string; begin Result := IntToStr(G('a')) + IntToStr(G('cc')) + IntToStr(G('z')); end;",
       "120"},
      {"case on characters with ranges",
       "function F: string; var c: Char; begin c := 'q'; case c of 'a'..'m': Result := 'low'; 'n'..'z': Result := 'high'; end; end;",
       "high"},
      {"for downto", "function F: string; var i: Integer; begin for i := 3 downto 1 do Result := Result + IntToStr(i); end;", "321"},
      {"for with an empty range", "function F: Integer; var i: Integer; begin Result := 0; for i := 5 to 1 do Inc(Result); end;", "0"},
      {"for over the top of the type ends", "function F: Integer; var b: Byte; begin Result := 0; for b := 250 to 255 do Inc(Result); end;", "6"},
      {"while with break and continue",
       "function F: string; var i: Integer; begin i := 0; while True do begin Inc(i); if i = 2 then Continue; if i > 4 then Break; Result := Result + IntToStr(i); end; end;",
       "134"},
      {"repeat until", "function F: Integer; var i: Integer; begin i := 0; repeat Inc(i, 3); until i > 10; Result := i; end;", "12"},
      {"try except catches", "function F: string; var z: Integer; begin z := 0; try Result := IntToStr(1 div z); except Result := 'caught'; end; end;",
       "caught"},
      {"raise a text and catch it", "function F: string; begin try raise 'boom'; except Result := 'after'; end; end;", "after"},
      {"raise leaves the call", "function F: string; begin raise 'boom'; end;", "!boom"},
      {"re-raise inside except", "function F: string; begin try raise 'first'; except raise; end; end;", "!first"},
      {"finally runs on error and on exit",
       "var G: string;\n"
       "procedure P; begin try Exit; finally G := G + 'f'; end; end;\n"
       "function F: string; begin P; try try raise 'x'; finally G := G + 'g'; end; except end; Result := G; end;",
       "fg"},
      {"break inside try finally", "function F: Integer; var i: Integer; begin Result := 0; for i := 1 to 5 do try if i = 3 then Break; finally Inc(Result); end; end;",
       "3"},
  });
}

// A Variant converts on use: '12' + 1 gives 13, while 'x' cannot become an Integer and fails the
// call. In the typecast row, Integer('A') gives 65, Char(66) gives B, and Ord(Boolean(1)) gives 1.
TEST(ScriptLanguage, VariantsAndCasts) {
  RunTable({
      {"variant arithmetic and text", "function F: Variant; var v: Variant; begin v := 2; v := v * 3 + 1; Result := v; end;", "7"},
      {"variant text plus text", "function F: string; var v: Variant; begin v := 'ab'; v := v + 'cd'; Result := v; end;", "abcd"},
      {"variant into integer", "function F: Integer; var v: Variant; begin v := '12'; Result := v + 1; end;", "13"},
      {"variant that does not convert", "function F: Integer; var v: Variant; begin v := 'x'; Result := v; end;", "!Could not convert"},
      {"typecasts", "function F: string; begin Result := IntToStr(Integer('A')) + Char(66) + IntToStr(Ord(Boolean(1))); end;", "65B1"},
  });
}

// Lines and columns count from 1. For example, "uses " is 5 characters, so SysUtils is reported at
// column 6. "  Result := " puts Foo at column 13. "'end' expected" is reported at column 40, one
// past the 39-character source.
TEST(ScriptLanguage, CompileErrors) {
  struct Row {
    const char* source;
    const char* words;
    int line, column;
  };
  const Row rows[] = {
      {"uses SysUtils;\nfunction F: string; begin end;", "Unknown unit", 1, 6},
      {"function F: string; begin try except on E: Integer do end; end;", "Exception class expected", 1, 44},
      {"function F: string;\nbegin\n  Result := Foo;\nend;", "Unknown identifier 'Foo'", 3, 13},
      {"function F: Integer;\nbegin\n  Result := 'text';\nend;", "Incompatible types", 3, 19},
      {"function F: Integer; begin Result := 1;", "'end' expected", 1, 40},
      {"var A: Integer; A: string;", "Duplicate identifier", 1, 17},
      {"const C = 99999999999999999999;", "too large", 1, 11},
      {"function F: string; begin Result := 'abc; end;", "Unterminated string", 1, 37},
      {"{ never closed", "Unterminated comment", 1, 1},
      {"function F: Integer; begin Break; end;", "outside a loop", 1, 28},
      {"function F(a: Integer): Integer; forward;", "forward", 1, 1},
      {"function F: string; begin Result := 'a' ? 'b'; end;", "Invalid character", 1, 41},
      {"\x01\x02garbage", "Unexpected text", 1, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    CompileError error;
    // A failed compile returns nullptr and fills error; error is declared per row, so a message
    // left over from an earlier row cannot match.
    EXPECT_EQ(nullptr, CompileScript(r.source, std::span<const UnitTable* const>{}, &error));
    EXPECT_NE(std::string::npos, error.message.find(r.words)) << error.message;
    EXPECT_EQ(r.line, error.line) << error.message;
    EXPECT_EQ(r.column, error.column) << error.message;
  }
}

// 5000 nested brackets and 3000 nested begin blocks must each fail with a message rather than
// exhaust the stack. The same error object is reused, so the second find checks the message
// written by the second compile.
TEST(ScriptLanguage, HostileSourceIsACompileError) {
  const std::string deep = "function F: Integer; begin Result := " + std::string(5000, '(') + "1" + std::string(5000, ')') + "; end;";
  std::string nested = "function F: Integer; begin ";
  for (int i = 0; i < 3000; ++i) nested += "begin ";
  for (int i = 0; i < 3000; ++i) nested += "end; ";
  nested += "end;";
  const std::string giant = "function F: string; begin Result := '" + std::string(1 << 20, 'x') + "'; end;";
  CompileError error;
  EXPECT_EQ(nullptr, CompileScript(deep, std::span<const UnitTable* const>{}, &error));
  EXPECT_NE(std::string::npos, error.message.find("Nesting too deep"));
  EXPECT_EQ(nullptr, CompileScript(nested, std::span<const UnitTable* const>{}, &error));
  EXPECT_NE(std::string::npos, error.message.find("Nesting too deep"));
  // A big literal is fine as long as it is well formed.
  EXPECT_EQ(std::string(1 << 20, 'x'), RunF(giant));
}

// Long operator chains compile in time and memory linear in their length (a
// 40,000-term chain once took gigabytes), and else-if chains and brackets nest
// far deeper than real scripts need while a hostile depth still fails.
TEST(ScriptLanguage, LongChainsAndDeepNesting) {
  // Joins n copies of first with link between them: repeat("'ab'", "+", 3) gives "'ab'+'ab'+'ab'",
  // and an empty link gives "G(G(G(".
  const auto repeat = [](std::string_view first, std::string_view link, int n) {
    std::string out(first);
    for (int i = 1; i < n; ++i) out.append(link).append(first);
    return out;
  };
  std::string elseIfs = "function F(n: Integer): string; begin ";
  // Builds 1000 else-if branches that nest in the parse. An argument of 999 reaches the last test,
  // and 1000 falls through to 'none'.
  for (int i = 0; i < 1000; ++i) elseIfs += "if n = " + std::to_string(i) + " then Result := '" + std::to_string(i) + "' else ";
  elseIfs += "Result := 'none'; end;";
  EXPECT_EQ("999", RunF(elseIfs, {"999"}));
  EXPECT_EQ("none", RunF(elseIfs, {"1000"}));

  struct Row {
    const char* name;
    std::string source;
    const char* want;
  };
  // 40000 copies of 'ab' give Length 80000. 20000 copies of s + 'ab' add 4 characters each, also
  // giving 80000. 256 nested calls of G on 0 give 256.
  const Row rows[] = {
      {"constant text chain", "function F: Integer; begin Result := Length(" + repeat("'ab'", "+", 40000) + "); end;", "80000"},
      {"text chain with variables",
       "function F: Integer; var s: string; begin s := 'xy'; Result := Length(" + repeat("s + 'ab'", "+", 20000) + "); end;",
       "80000"},
      {"constant integer chain", "function F: Integer; begin Result := " + repeat("1", "+", 40000) + "; end;", "40000"},
      {"integer chain with a variable",
       "function F: Integer; var x: Integer; begin x := 1; Result := " + repeat("x", "+", 2000) + "; end;", "2000"},
      {"256 nested brackets",
       "function F: Integer; begin Result := " + std::string(256, '(') + "7" + std::string(256, ')') + "; end;", "7"},
      {"256 nested calls",
       "function G(x: Integer): Integer; begin Result := x + 1; end;\nfunction F: Integer; begin Result := " +
           repeat("G(", "", 256) + "0" + std::string(256, ')') + "; end;",
       "256"},
      {"10,000 nested brackets",
       "function F: Integer; begin Result := " + std::string(10000, '(') + "7" + std::string(10000, ')') + "; end;",
       "compile: [Error] (1:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string got = RunF(r.source);
    // find returning 0 means got starts with want, so the 10000-bracket row needs only the
    // "compile: [Error] (1:" prefix. Output is cut to 200 characters because the failing text can
    // hold a whole huge source.
    EXPECT_EQ(0u, got.find(r.want)) << got.substr(0, 200);
  }
  CompileError error;
  const std::string deep = "function F: Integer; begin Result := " + std::string(10000, '(') + "7" + std::string(10000, ')') + "; end;";
  // Compiled directly rather than through RunF so the message can be checked for "Nesting too
  // deep".
  EXPECT_EQ(nullptr, CompileScript(deep, std::span<const UnitTable* const>{}, &error));
  EXPECT_NE(std::string::npos, error.message.find("Nesting too deep")) << error.message;
}

// The compiler has a budget of its own: a source too large, or one that makes
// too many nodes, ends in a compile error with a position, not in exhaustion.
TEST(ScriptLanguage, CompilerBudget) {
  CompileError error;
  const std::string huge = "function F: string; begin Result := '" + std::string(20 << 20, 'x') + "'; end;";
  EXPECT_EQ(nullptr, CompileScript(huge, std::span<const UnitTable* const>{}, &error));
  EXPECT_NE(std::string::npos, error.message.find("too large")) << error.message;
  EXPECT_EQ(1, error.line);

  std::string many = "function F: Integer; var x: Integer; begin\n";
  // 200000 short statements keep each line small, so the failure comes from the node count. A line
  // above 1 shows the position lies inside the body.
  for (int i = 0; i < 200000; ++i) many += "x := x + 1;\n";
  many += "end;";
  EXPECT_EQ(nullptr, CompileScript(many, std::span<const UnitTable* const>{}, &error));
  EXPECT_NE(std::string::npos, error.message.find("too large")) << error.message;
  EXPECT_GT(error.line, 1);
}

}  // namespace
}  // namespace pelk::script
