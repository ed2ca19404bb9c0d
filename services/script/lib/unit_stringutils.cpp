// uStringUtils unit: the shared text helpers of core/text_utils.h under the
// names definition scripts know, plus the two Variant helpers. Script strings
// are 8-bit bytes; the helpers that produce characters give UTF-8, which is
// turned back into bytes here.
#include "core/codepage.h"
#include "core/text_utils.h"
#include "services/script/lib/bind.h"
#include "services/script/lib/classes_state.h"
#include "services/script/lib/units.h"

namespace pelk::scriptlib {
namespace {

using namespace bind;

// True only for a Null-typed value, so IsNull below returns Val2 just in that case; an empty
// string, 0 or False in Val1 is still returned as Val1.
bool IsNullValue(const Value& v) { return v.type() == VType::Null; }

// The pattern matches over the lines of a TStrings; nil is "no lines" and fails.
void ParseFromStrings(const CallContext& c) {
  const StringList* list = StringListOf(c.Arg(1));
  // On this early return the var aValue keeps whatever the script had in it.
  if (list == nullptr) {
    RetBool(c, false);
    return;
  }
  // The lines are copied out of the list because pelk::ParseFromStrings takes a vector of strings;
  // reserving Count first avoids regrowth during the copy.
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(list->Count()));
  for (int i = 0; i < list->Count(); ++i) lines.push_back(list->Get(i));
  std::string value;
  const bool ok = pelk::ParseFromStrings(c.StrView(0), lines, value);
  // aValue is overwritten only on a match; on failure the script's variable keeps its old
  // contents.
  if (ok) c.Arg(2) = Value::Str(std::move(value));
  RetBool(c, ok);
}

// Each row pairs the declaration scripts see with its handler; the indexes given to c.Arg,
// c.StrView and the like follow the parameter order of that declaration, so var and out parameters
// are written back by their position.
constexpr RoutineRow kRoutines[] = {
    {"function IfThen(aBool: Boolean; const Yes, No: Variant): Variant;",
     [](const CallContext& c) { c.Return(c.Bool(0) ? c.Arg(1) : c.Arg(2)); }},
    {"function IsNull(Val1, Val2: Variant): Variant;",
     [](const CallContext& c) { c.Return(IsNullValue(c.Arg(0)) ? c.Arg(1) : c.Arg(0)); }},
    {"function ParseFromStrings(const aPattern: string; aStrings: TStrings; var aValue: string): Boolean;",
     ParseFromStrings},
    {"function ParseFromString(const aPattern: string; const aString: string; var aValue: string): Boolean;",
     [](const CallContext& c) {
       std::string value;
       const bool ok = pelk::ParseFromString(c.StrView(0), c.StrView(1), value);
       // As in ParseFromStrings, aValue changes only when the pattern matches.
       if (ok) c.Arg(2) = Value::Str(std::move(value));
       RetBool(c, ok);
     }},
    {"function ValidateStringForInvalidChars(const Str: string; const InvalidChars: string): Boolean;",
     [](const CallContext& c) {
       // Byte by byte: each 8-bit character is one character here.
       RetBool(c, c.StrView(0).find_first_of(c.StrView(1)) == std::string_view::npos);
     }},
    {"function SecondsToTimeStr(const Sec: Integer): string;",
     [](const CallContext& c) { Ret(c, pelk::SecondsToTimeStr(Int32(c, 0))); }},
    {"procedure Split(Delimiter, S: string; out StrArr: TStringArray);",
     [](const CallContext& c) {
       const TStringArray pieces = pelk::Split(c.StrView(0), c.StrView(1));
       // The piece count goes through CheckSize before the script array is built from the pieces.
       c.CheckSize(pieces.size());
       c.Arg(2) = StringArray(pieces);
     }},
    {"function SpecialCharactersReplace(const aStr: string): string;",
     [](const CallContext& c) { Ret(c, Utf8ToCp1252(pelk::SpecialCharactersReplace(Cp1252ToUtf8(c.StrView(0))))); }},
    {"function MillisecondsToTimeStr(const Val: Int64): string;",
     [](const CallContext& c) { Ret(c, pelk::MillisecondsToTimeStr(c.Int(0))); }},
    {"function IsNumeric(const Str: Char): Boolean;", [](const CallContext& c) { RetBool(c, pelk::IsNumeric(c.Arg(0).AsChar())); }},
    {"function IsAlphaBettic(const Str: Char): Boolean;",
     [](const CallContext& c) { RetBool(c, pelk::IsAlphaBettic(c.Arg(0).AsChar())); }},
    {"function MD5(const Str: AnsiString): AnsiString;", [](const CallContext& c) { Ret(c, pelk::MD5(c.StrView(0))); }},
    {"function urldecode(const Str: AnsiString): AnsiString;",
     [](const CallContext& c) {
       // A malformed input makes urldecodeAnsi throw EUrlDecodeError; the catch turns it into a
       // script-level error through c.Raise, carrying the same message text.
       try {
         Ret(c, pelk::urldecodeAnsi(c.StrView(0)));
       } catch (const EUrlDecodeError& e) {
         c.Raise(e.what());
       }
     }},
    {"function HexToInt(HexNum: string): Integer;", [](const CallContext& c) { RetInt(c, pelk::HexToInt(c.StrView(0))); }},
    {"function BinToInt(Value: string): Integer;", [](const CallContext& c) { RetInt(c, pelk::BinToInt(c.StrView(0))); }},
    {"function IntToHex(Value: Integer; Digits: Integer): string;",
     [](const CallContext& c) { Ret(c, pelk::IntToHex(Int32(c, 0), Int32(c, 1))); }},
    {"function IntToBin(Value: Integer; digits: Integer): string;",
     [](const CallContext& c) { Ret(c, pelk::IntToBin(Int32(c, 0), Int32(c, 1))); }},
};

}  // namespace

// Registers the unit under the name uStringUtils; its type section declares TStringArray, the type
// of Split's out parameter, and TIntArray, and the empty last entry means the unit adds no
// classes.
const script::UnitTable kStringUtilsUnit = {
    "uStringUtils",
    R"(type
  TStringArray = array of string;
  TIntArray = array of Integer;
)",
    kRoutines,
    {},
};

}  // namespace pelk::scriptlib
