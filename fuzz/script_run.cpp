// libFuzzer: a fixed script whose functions take fuzzed arguments, as a
// definition's script call passes page data. Input: a function number, then
// NUL-separated arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/script/script.h"

namespace {

const char* const kScript = R"(
function Decode(s1, s2: string): string;
var i, k: Integer;
begin
  Result := '';
  for i := 1 to Length(s1) do
  begin
    k := Ord(s1[i]) xor Ord(s2[(i mod (Length(s2) + 1)) + 0 + Ord(Length(s2) = 0)]);
    Result := Result + Chr(k);
  end;
end;

function Slice(s: string; a, b: Integer): string;
begin
  Result := Copy(s, a, b);
  Delete(Result, b, a);
  Insert(s, Result, a - b);
end;

function Numbers(a, b: Integer; c: Int64): string;
begin
  Result := IntToStr(a div b) + IntToStr(a mod b) + IntToStr(c shl a) + IntToStr(c * b) + IntToStr(Abs(a));
end;

function Reals(x: Double; y: Double): string;
begin
  Result := IntToStr(Round(x / y)) + IntToStr(Trunc(Sqrt(Abs(x))));
end;

function Words(s: string): string;
var sl: TStringList; i: Integer;
begin
  sl := TStringList.Create;
  try
    sl.CommaText := s;
    sl.Sort;
    for i := 0 to sl.Count - 1 do
      Result := Result + Format('%s=%d;', [sl[i], Pos('a', sl[i])]);
    Result := Result + sl.Values['k'] + IntToHex(StrToIntDef(s, -1), 4);
  finally
    sl.Free;
  end;
end;

function Pick(c: Char; b: Boolean; v: Variant): string;
begin
  case c of
    'a'..'m': Result := 'low';
    'n', 'o': Result := v + 1;
  else
    if b then Result := v else raise 'no';
  end;
end;
)";

const char* const kNames[] = {"Decode", "Slice", "Numbers", "Reals", "Words", "Pick"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto code = pelk::script::CompileScript(kScript);
  if (code == nullptr || size == 0) return 0;
  const char* name = kNames[data[0] % (sizeof(kNames) / sizeof(kNames[0]))];
  std::vector<std::string> args(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) args.emplace_back();
    else args.back().push_back(static_cast<char>(data[i]));
  }
  pelk::script::RunOptions options;
  options.limits.MaxSteps = 1'000'000;
  options.limits.MaxMilliseconds = 500;
  std::string result;
  pelk::script::RunScriptFunction(code, name, args, result, options);
  return 0;
}
