// SysUtils unit: strings, conversions, Format, file names and dates. The file
// system, the working folder and the command line stay out of reach: those
// routines are stubs that raise.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ascii.h"
#include "core/text_utils.h"
#include "services/script/lib/bind.h"
#include "services/script/lib/sysutils_datetime.h"
#include "services/script/lib/sysutils_filenames.h"
#include "services/script/lib/sysutils_format.h"
#include "services/script/lib/sysutils_strings.h"
#include "services/script/lib/units.h"

namespace pelk::scriptlib {
namespace {

using namespace bind;

// Converts one element of a script array of const into what Format consumes. Integers that fit in
// 32 bits become Int and larger ones Int64, so 5 becomes Int(5) while 3000000000 becomes Int64.
// Strings and Chars become Str, a nil object becomes a Pointer argument of 0, a reference is
// followed to the value it points at, and every other case, including a non-nil object, gives a
// default FormatArg.
FormatArg ToFormatArg(const Value& v) {
  switch (v.type()) {
    case VType::Integer:
      // The range test keeps 32-bit values in the Int kind, so a script Integer such as -7 formats
      // as an Integer, and only values outside that range take the Int64 path.
      if (v.i() >= INT32_MIN && v.i() <= INT32_MAX) return FormatArg::Int(static_cast<std::int32_t>(v.i()));
      return FormatArg::Int64(v.i());
    case VType::Real:
      return FormatArg::Float(v.r());
    case VType::String:
    case VType::Char:
      return FormatArg::Str(v.AsString());
    case VType::Object:
      // Only a nil object maps to a Pointer argument with value 0; a live object falls through to
      // the default FormatArg on the next line.
      if (v.heap() == nullptr) return {FormatArg::Kind::Pointer, 0, 0.0, {}};
      return {};
    case VType::Ref:
      // A var or reference value is converted by recursing on its target, so the argument formats
      // as the value it points at.
      return ToFormatArg(*v.ref());
    default:
      return {};
  }
}

// Shared by Format and Exception.CreateFmt, so both convert their arguments and check the output
// size the same way. When the argument at argsIndex is not an array, array() gives null and the
// format runs with no arguments.
std::string FormatWith(const CallContext& c, std::string_view format, int argsIndex) {
  std::vector<FormatArg> args;
  if (const script::ArrayObj* a = c.Arg(argsIndex).array())
    for (const Value& item : a->items) args.push_back(ToFormatArg(item));
  std::string out = Format(format, args);
  // The size check runs on the finished text, after Format has built it.
  c.CheckSize(out.size());
  return out;
}

// TTimeStamp = record Time, Date: Integer; end;
Value StampValue(const TimeStamp& ts) { return Record({Value::Int(ts.time), Value::Int(ts.date)}); }

// A DOS file date: date in the high word, time in the low word (see the
// Windows unit); 0 outside 1980-2107.
std::int32_t ToFileDate(double dt) {
  // All parts start at zero so that the decode calls fill them in before any of them is packed.
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, z = 0;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, z);
  // The year field has 7 bits, offsets 0 to 127, which is exactly 1980 to 2107; any year outside
  // that range gives 0 instead of a packed value.
  if (y < 1980 || y > 2107) return 0;
  // Packs the year offset into bits 9 to 15, the month into 5 to 8 and the day into 0 to 4; for
  // 2024-03-15 that is (44<<9)|(3<<5)|15 = 22639.
  const auto date = static_cast<std::uint32_t>(((y - 1980) << 9) | (m << 5) | d);
  // Packs the hour into bits 11 to 15, the minute into 5 to 10 and the halved seconds into 0 to 4,
  // so odd seconds lose one and milliseconds are dropped; 10:30:45 packs as (10<<11)|(30<<5)|22 =
  // 21462.
  const auto time = static_cast<std::uint32_t>((h << 11) | (n << 5) | (s / 2));
  // The date word goes in the high 16 bits, so a year offset of 64 or more (2044 onwards) sets bit
  // 31 and the returned Integer is negative.
  return static_cast<std::int32_t>((date << 16) | time);
}

// Reverses ToFileDate by splitting the Integer into its date and time words and unpacking the same
// bit fields. Any field that TryEncodeDate or TryEncodeTime rejects raises "Invalid file date"
// instead of returning a value.
double FromFileDate(const CallContext& c, std::int32_t fileDate) {
  const auto bits = static_cast<std::uint32_t>(fileDate);
  // The cast to unsigned makes the shift a plain bit move, so a negative Integer (a date from 2044
  // on) still yields its high word correctly.
  const auto date = bits >> 16, time = bits & 0xFFFF;
  double d = 0, t = 0;
  // Seconds are stored halved, so the 5-bit field is doubled back; a stored 22 decodes as 44
  // seconds.
  if (!TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15), static_cast<int>(date & 31), d) ||
      !TryEncodeTime(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 63), static_cast<int>((time & 31) * 2), 0, t))
    c.Raise("Invalid file date");
  // The date part and the time fraction are added to form one TDateTime.
  return d + t;
}

// Maps any comparison result to -1, 0 or 1, so a CompareStr result of 7 becomes 1. Only the Str*
// PChar comparisons use it; the Ansi* ones pass the raw result through.
int Sign(int v) { return (v > 0) - (v < 0); }

// The PChar copies of the classic library write into a buffer the caller
// owns. Script strings are values, so each returns what the buffer would hold.
constexpr RoutineRow kRoutines[] = {
    {"function UpperCase(const S: string): string;", [](const CallContext& c) { Ret(c, UpperCase(c.StrView(0))); }},
    {"function LowerCase(const S: string): string;", [](const CallContext& c) { Ret(c, LowerCase(c.StrView(0))); }},
    {"function CompareStr(const S1, S2: string): Integer;",
     [](const CallContext& c) { RetInt(c, CompareStr(c.StrView(0), c.StrView(1))); }},
    {"function CompareText(const S1, S2: string): Integer;",
     [](const CallContext& c) { RetInt(c, CompareText(c.StrView(0), c.StrView(1))); }},
    {"function SameText(const S1, S2: string): Boolean;",
     [](const CallContext& c) { RetBool(c, SameText(c.StrView(0), c.StrView(1))); }},
    {"function AnsiUpperCase(const S: string): string;",
     [](const CallContext& c) { Ret(c, AnsiUpperCase(c.StrView(0))); }},
    {"function AnsiLowerCase(const S: string): string;",
     [](const CallContext& c) { Ret(c, AnsiLowerCase(c.StrView(0))); }},
    {"function AnsiCompareStr(const S1, S2: string): Integer;",
     [](const CallContext& c) { RetInt(c, AnsiCompareStr(c.StrView(0), c.StrView(1))); }},
    {"function AnsiSameStr(const S1, S2: string): Boolean;",
     [](const CallContext& c) { RetBool(c, c.StrView(0) == c.StrView(1)); }},
    {"function AnsiCompareText(const S1, S2: string): Integer;",
     [](const CallContext& c) { RetInt(c, AnsiCompareText(c.StrView(0), c.StrView(1))); }},
    {"function AnsiSameText(const S1, S2: string): Boolean;",
     [](const CallContext& c) { RetBool(c, AnsiSameText(c.StrView(0), c.StrView(1))); }},
    {"function AnsiStrComp(S1, S2: PChar): Integer;",
     [](const CallContext& c) { RetInt(c, AnsiCompareStr(PChar(c, 0), PChar(c, 1))); }},
    {"function AnsiStrIComp(S1, S2: PChar): Integer;",
     [](const CallContext& c) { RetInt(c, AnsiCompareText(PChar(c, 0), PChar(c, 1))); }},
    {"function AnsiStrLComp(S1, S2: PChar; MaxLen: Cardinal): Integer;",
     [](const CallContext& c) {
       // MaxLen is a Cardinal, so the script Integer is cast to 32-bit unsigned; a -1 passed in
       // becomes 4294967295.
       RetInt(c, AnsiStrLComp(PChar(c, 0), PChar(c, 1), static_cast<std::uint32_t>(c.Int(2))));
     }},
    {"function AnsiStrLIComp(S1, S2: PChar; MaxLen: Cardinal): Integer;",
     [](const CallContext& c) {
       // Same unsigned cast of MaxLen as AnsiStrLComp, with the comparison ignoring case.
       RetInt(c, AnsiStrLIComp(PChar(c, 0), PChar(c, 1), static_cast<std::uint32_t>(c.Int(2))));
     }},
    {"function AnsiStrLower(Str: PChar): PChar;", [](const CallContext& c) { Ret(c, AnsiLowerCase(PChar(c, 0))); }},
    {"function AnsiStrUpper(Str: PChar): PChar;", [](const CallContext& c) { Ret(c, AnsiUpperCase(PChar(c, 0))); }},
    {"function AnsiLastChar(const S: string): PChar;", [](const CallContext& c) { Ret(c, AnsiLastChar(c.StrView(0))); }},
    {"function AnsiStrLastChar(P: PChar): PChar;", [](const CallContext& c) { Ret(c, AnsiLastChar(PChar(c, 0))); }},
    // The language has no Trim of its own; scripts expect the SysUtils ones.
    {"function Trim(const S: string): string;", [](const CallContext& c) { Ret(c, pelk::Trim(c.StrView(0))); }},
    {"function TrimLeft(const S: string): string;", [](const CallContext& c) { Ret(c, TrimLeft(c.StrView(0))); }},
    {"function TrimRight(const S: string): string;", [](const CallContext& c) { Ret(c, TrimRight(c.StrView(0))); }},
    {"function StringOfChar(Ch: Char; Count: Integer): string;",
     [](const CallContext& c) {
       // A negative Count is clamped to 0 and gives an empty string, and the length passes
       // CheckSize before the string is allocated.
       const auto n = static_cast<std::size_t>(std::max<std::int64_t>(c.Int(1), 0));
       c.CheckSize(n);
       Ret(c, std::string(n, Char(c, 0)));
     }},
    {"function QuotedStr(const S: string): string;", [](const CallContext& c) { Ret(c, QuotedStr(c.StrView(0))); }},
    {"function AnsiQuotedStr(const S: string; Quote: Char): string;",
     [](const CallContext& c) { Ret(c, AnsiQuotedStr(c.StrView(0), Char(c, 1))); }},
    {"function AnsiExtractQuotedStr(var Src: PChar; Quote: Char): string;",
     [](const CallContext& c) {
       // The PChar text is copied into a mutable string that AnsiExtractQuotedStr consumes from.
       // Whatever is left in src afterwards is written back to the var Src, and the extracted text
       // is the result.
       std::string src(PChar(c, 0));
       std::string out = AnsiExtractQuotedStr(src, Char(c, 1));
       c.Arg(0) = Value::Str(std::move(src));
       Ret(c, std::move(out));
     }},
    {"function IsValidIdent(const Ident: string): Boolean;",
     [](const CallContext& c) { RetBool(c, IsValidIdent(c.StrView(0))); }},
    {"function IntToHex(Value: Integer; Digits: Integer): string;",
     [](const CallContext& c) { Ret(c, pelk::IntToHex(Int32(c, 0), Int32(c, 1))); }},
    {"function StrToInt(const S: string): Integer;", [](const CallContext& c) { RetInt(c, StrToInt(c.StrView(0))); }},
    {"function StrToIntDef(const S: string; Default: Integer): Integer;",
     [](const CallContext& c) { RetInt(c, StrToIntDef(c.StrView(0), Int32(c, 1))); }},
    {"function StrToInt64(const S: string): Int64;", [](const CallContext& c) { RetInt(c, StrToInt64(c.StrView(0))); }},
    {"function StrToInt64Def(const S: string; const Default: Int64): Int64;",
     [](const CallContext& c) { RetInt(c, StrToInt64Def(c.StrView(0), c.Int(1))); }},
    {"function TryStrToInt(const S: string; var Value: Integer): Boolean;",
     [](const CallContext& c) {
       std::int32_t v = 0;
       const bool ok = TryStrToInt(c.StrView(0), v);
       // Value is written only on a successful parse; on failure the script's variable keeps its
       // old contents.
       if (ok) c.Arg(1) = Value::Int(v);
       RetBool(c, ok);
     }},
    // No string resources exist, and a missing resource reads as ''.
    {"function LoadStr(Ident: Integer): string;", [](const CallContext& c) { Ret(c, {}); }},
    {"function FmtLoadStr(Ident: Integer; const Args: array of const): string;", [](const CallContext& c) { Ret(c, {}); }},
    {"function Format(const Format: string; const Args: array of const): string;",
     [](const CallContext& c) { Ret(c, FormatWith(c, c.StrView(0), 1)); }},
    {"function FloatToStr(Value: Extended): string;", [](const CallContext& c) { Ret(c, FloatToStr(c.Real(0))); }},
    {"function CurrToStr(Value: Currency): string;", [](const CallContext& c) { Ret(c, CurrToStr(c.Real(0))); }},
    {"function StrToFloat(const S: string): Extended;", [](const CallContext& c) { RetReal(c, StrToFloat(c.StrView(0))); }},
    {"function StrToCurr(const S: string): Currency;", [](const CallContext& c) { RetReal(c, StrToCurr(c.StrView(0))); }},
    {"function AnsiPos(const Substr, S: string): Integer;",
     [](const CallContext& c) { RetInt(c, AnsiPos(c.StrView(0), c.StrView(1))); }},
    // Pos from a 1-based offset on; 0 for an empty SubStr or an offset outside S.
    {"function PosEx(const SubStr, S: string; Offset: Integer = 1): Integer;",
     [](const CallContext& c) {
       // Both strings are viewed without copying; offset is 1-based as in the script.
       const auto sub = c.StrView(0), s = c.StrView(1);
       const std::int64_t offset = c.Int(2);
       // The empty-SubStr and range checks come before the search, so find is never handed a start
       // position past the end of S. An offset equal to Length(S) is still searched.
       if (sub.empty() || offset < 1 || offset > static_cast<std::int64_t>(s.size())) return RetInt(c, 0);
       const auto at = s.find(sub, static_cast<std::size_t>(offset - 1));
       // The 0-based hit is turned back into a 1-based position: PosEx('b', 'abcb', 3) searches
       // from index 2, finds index 3 and returns 4.
       RetInt(c, at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1);
     }},
    {"function AnsiStrPos(Str, SubStr: PChar): PChar;",
     [](const CallContext& c) {
       // AnsiPos takes the substring first, so argument 1 (SubStr) goes before argument 0 (Str).
       const int at = AnsiPos(PChar(c, 1), PChar(c, 0));
       // Returns the tail of Str starting at the match, or an empty string when there is none; for
       // Str 'hello' and SubStr 'll' the position is 3 and the result is 'llo'.
       Ret(c, at == 0 ? std::string() : std::string(PChar(c, 0).substr(static_cast<std::size_t>(at - 1))));
     }},
    {"function StringReplace(const S, OldPattern, NewPattern: string; Flags: TReplaceFlags): string;",
     [](const CallContext& c) {
       // Bit 0 and bit 1 of the set follow the order of TReplaceFlag in the unit's declaration,
       // rfReplaceAll and then rfIgnoreCase.
       const auto bits = SetBits(c, 3);
       const ReplaceFlags flags{bits[0], bits[1]};
       const auto s = c.StrView(0), from = c.StrView(1), to = c.StrView(2);
       // Each match costs about as much as a few loop turns of a script.
       const std::size_t matches = StringReplaceCount(s, from, flags);
       // The work is charged before any replacement is made, at 8 ticks per match.
       c.Tick(matches * 8);
       // The result can only grow when NewPattern is longer than OldPattern, so only then is the
       // final size checked before building it; a 10-byte S with 3 matches replacing 'a' by 'xyz'
       // checks 10 + 3*2 = 16.
       if (to.size() > from.size()) c.CheckSize(s.size() + matches * (to.size() - from.size()));
       Ret(c, StringReplace(s, from, to, flags));
     }},
    {"function WrapText(const Line, BreakStr: string; const BreakChars: TSysCharSet; MaxCol: Integer): string;",
     [](const CallContext& c) {
       // Both strings are viewed in place; the character set in argument 2 is turned into its
       // characters by CharsOf only in the call below.
       const auto line = c.StrView(0), breakStr = c.StrView(1);
       // Every character could end a line: the bound holds before anything is built.
       if (!breakStr.empty()) c.CheckSize(line.size() + line.size() * std::min<std::size_t>(breakStr.size(), 1u << 30));
       // An empty BreakStr skips the check above, since no break can then add bytes. With a
       // non-empty one, a 100-byte line and a 2-byte break string checks 100 + 100*2 = 300, and
       // the factor is capped at 1<<30.
       Ret(c, WrapText(line, breakStr, CharsOf(SetBits(c, 2)), Int32(c, 3)));
     }},
    {"function LastDelimiter(const Delimiters, S: string): Integer;",
     [](const CallContext& c) { RetInt(c, LastDelimiter(c.StrView(0), c.StrView(1))); }},
    {"function ByteType(const S: string; Index: Integer): TMbcsByteType;",
     [](const CallContext& c) { RetInt(c, kMbSingleByte); }},
    {"function StrByteType(Str: PChar; Index: Cardinal): TMbcsByteType;",
     [](const CallContext& c) { RetInt(c, kMbSingleByte); }},
    {"function StrLen(const Str: PChar): Cardinal;", [](const CallContext& c) { RetInt(c, static_cast<std::int64_t>(PChar(c, 0).size())); }},
    {"function StrEnd(const Str: PChar): PChar;", [](const CallContext& c) { Ret(c, {}); }},
    {"function StrMove(Dest: PChar; const Source: PChar; Count: Cardinal): PChar;",
     [](const CallContext& c) { Ret(c, std::string(c.StrView(1).substr(0, static_cast<std::uint32_t>(c.Int(2))))); }},
    {"function StrCopy(Dest: PChar; const Source: PChar): PChar;", [](const CallContext& c) { Ret(c, std::string(PChar(c, 1))); }},
    {"function StrECopy(Dest: PChar; const Source: PChar): PChar;", [](const CallContext& c) { Ret(c, {}); }},
    {"function StrLCopy(Dest: PChar; const Source: PChar; MaxLen: Cardinal): PChar;",
     [](const CallContext& c) { Ret(c, std::string(PChar(c, 1).substr(0, static_cast<std::uint32_t>(c.Int(2))))); }},
    {"function StrPCopy(Dest: PChar; const Source: string): PChar;", [](const CallContext& c) { Ret(c, std::string(c.StrView(1))); }},
    {"function StrPLCopy(Dest: PChar; const Source: string; MaxLen: Cardinal): PChar;",
     [](const CallContext& c) { Ret(c, std::string(c.StrView(1).substr(0, static_cast<std::uint32_t>(c.Int(2))))); }},
    {"function StrCat(Dest: PChar; const Source: PChar): PChar;",
     [](const CallContext& c) { Ret(c, std::string(PChar(c, 0)) + std::string(PChar(c, 1))); }},
    {"function StrLCat(Dest: PChar; const Source: PChar; MaxLen: Cardinal): PChar;",
     [](const CallContext& c) {
       // The two strings are joined and the result is cut to MaxLen, so Dest 'ab' and Source 'cde'
       // with MaxLen 4 give 'abcd'.
       Ret(c, (std::string(PChar(c, 0)) + std::string(PChar(c, 1))).substr(0, static_cast<std::uint32_t>(c.Int(2))));
     }},
    {"function StrComp(const Str1, Str2: PChar): Integer;",
     [](const CallContext& c) { RetInt(c, Sign(CompareStr(PChar(c, 0), PChar(c, 1)))); }},
    {"function StrIComp(const Str1, Str2: PChar): Integer;",
     [](const CallContext& c) { RetInt(c, Sign(CompareText(PChar(c, 0), PChar(c, 1)))); }},
    {"function StrLComp(const Str1, Str2: PChar; MaxLen: Cardinal): Integer;",
     [](const CallContext& c) {
       // Both strings are cut to at most n bytes before comparing, so 'abcX' and 'abcY' with
       // MaxLen 3 compare equal and give 0.
       const auto n = static_cast<std::uint32_t>(c.Int(2));
       RetInt(c, Sign(CompareStr(PChar(c, 0).substr(0, n), PChar(c, 1).substr(0, n))));
     }},
    {"function StrLIComp(const Str1, Str2: PChar; MaxLen: Cardinal): Integer;",
     [](const CallContext& c) {
       // Same prefix cut as StrLComp, followed by a comparison that ignores case.
       const auto n = static_cast<std::uint32_t>(c.Int(2));
       RetInt(c, Sign(CompareText(PChar(c, 0).substr(0, n), PChar(c, 1).substr(0, n))));
     }},
    {"function StrPos(const Str1, Str2: PChar): PChar;",
     [](const CallContext& c) {
       const auto s = PChar(c, 0), sub = PChar(c, 1);
       // An empty Str2 yields no position and so an empty result, instead of a match at the start.
       const auto at = sub.empty() ? std::string_view::npos : s.find(sub);
       // The result is Str1 from the first match onward, or an empty string when nothing matches.
       Ret(c, at == std::string_view::npos ? std::string() : std::string(s.substr(at)));
     }},
    {"function StrUpper(Str: PChar): PChar;", [](const CallContext& c) { Ret(c, UpperCase(PChar(c, 0))); }},
    {"function StrLower(Str: PChar): PChar;", [](const CallContext& c) { Ret(c, LowerCase(PChar(c, 0))); }},
    // Memory, the file system and the working folder.
    {"function AllocMem(Size: Cardinal): Pointer;"},
    {"function FileAge(const FileName: string): Integer;"},
    {"function FileExists(const FileName: string): Boolean;"},
    {"function DirectoryExists(const Directory: string): Boolean;"},
    {"function ForceDirectories(Dir: string): Boolean;"},
    {"function DeleteFile(const FileName: string): Boolean;"},
    {"function RenameFile(const OldName, NewName: string): Boolean;"},
    {"function ChangeFileExt(const FileName, Extension: string): string;",
     [](const CallContext& c) { Ret(c, ChangeFileExt(c.StrView(0), c.StrView(1))); }},
    {"function ExtractFilePath(const FileName: string): string;",
     [](const CallContext& c) { Ret(c, ExtractFilePath(c.StrView(0))); }},
    {"function ExtractFileDir(const FileName: string): string;",
     [](const CallContext& c) { Ret(c, ExtractFileDir(c.StrView(0))); }},
    {"function ExtractFileDrive(const FileName: string): string;",
     [](const CallContext& c) { Ret(c, ExtractFileDrive(c.StrView(0))); }},
    {"function ExtractFileName(const FileName: string): string;",
     [](const CallContext& c) { Ret(c, ExtractFileName(c.StrView(0))); }},
    {"function ExtractFileExt(const FileName: string): string;",
     [](const CallContext& c) { Ret(c, ExtractFileExt(c.StrView(0))); }},
    {"function ExpandFileName(const FileName: string): string;"},
    {"function ExpandUNCFileName(const FileName: string): string;"},
    {"function ExtractRelativePath(const BaseName, DestName: string): string;",
     [](const CallContext& c) { Ret(c, ExtractRelativePath(c.StrView(0), c.StrView(1))); }},
    {"function ExtractShortPathName(const FileName: string): string;"},
    {"function FileSearch(const Name, DirList: string): string;"},
    {"function DiskFree(Drive: Byte): Int64;"},
    {"function DiskSize(Drive: Byte): Int64;"},
    {"function FileDateToDateTime(FileDate: Integer): TDateTime;",
     [](const CallContext& c) { RetReal(c, FromFileDate(c, Int32(c, 0))); }},
    {"function DateTimeToFileDate(DateTime: TDateTime): Integer;",
     [](const CallContext& c) { RetInt(c, ToFileDate(c.Real(0))); }},
    {"function GetCurrentDir: string;"},
    {"function SetCurrentDir(const Dir: string): Boolean;"},
    {"function CreateDir(const Dir: string): Boolean;"},
    {"function RemoveDir(const Dir: string): Boolean;"},
    {"function IncludeTrailingBackslash(const S: string): string;",
     [](const CallContext& c) { Ret(c, IncludeTrailingBackslash(c.StrView(0))); }},
    {"function ExcludeTrailingBackslash(const S: string): string;",
     [](const CallContext& c) { Ret(c, ExcludeTrailingBackslash(c.StrView(0))); }},
    {"function AnsiCompareFileName(const S1, S2: string): Integer;",
     [](const CallContext& c) { RetInt(c, AnsiCompareFileName(c.StrView(0), c.StrView(1))); }},
    {"function AnsiLowerCaseFileName(const S: string): string;",
     [](const CallContext& c) { Ret(c, AnsiLowerCase(c.StrView(0))); }},
    {"function AnsiUpperCaseFileName(const S: string): string;",
     [](const CallContext& c) { Ret(c, AnsiUpperCase(c.StrView(0))); }},
    {"function FindCmdLineSwitch(const Switch: string; const Chars: TSysCharSet; IgnoreCase: Boolean): Boolean;"},
    {"function DateTimeToTimeStamp(DateTime: TDateTime): TTimeStamp;",
     [](const CallContext& c) { c.Return(StampValue(DateTimeToTimeStamp(c.Real(0)))); }},
    {"function TimeStampToDateTime(const TimeStamp: TTimeStamp): TDateTime;",
     [](const CallContext& c) {
       // The TTimeStamp fields are read by position: 0 is Time and 1 is Date, the order of the
       // record declaration and of StampValue.
       const Value& ts = c.Arg(0);
       RetReal(c, TimeStampToDateTime({static_cast<std::int32_t>(FieldInt(ts, 0)), static_cast<std::int32_t>(FieldInt(ts, 1))}));
     }},
    {"function TryEncodeDate(Year, Month, Day: Word; var Date: TDateTime): Boolean;",
     [](const CallContext& c) {
       double v = 0;
       const bool ok = TryEncodeDate(Int32(c, 0), Int32(c, 1), Int32(c, 2), v);
       // Date is written only when the parts form a valid date; otherwise the script's variable is
       // left alone.
       if (ok) c.Arg(3) = Value::Real(v);
       RetBool(c, ok);
     }},
    {"function TryEncodeTime(Hour, Min, Sec, MSec: Word; var Time: TDateTime): Boolean;",
     [](const CallContext& c) {
       double v = 0;
       const bool ok = TryEncodeTime(Int32(c, 0), Int32(c, 1), Int32(c, 2), Int32(c, 3), v);
       // As with TryEncodeDate, Time is written only when the parts are valid.
       if (ok) c.Arg(4) = Value::Real(v);
       RetBool(c, ok);
     }},
    {"function EncodeDate(Year, Month, Day: Word): TDateTime;",
     [](const CallContext& c) { RetReal(c, EncodeDate(Int32(c, 0), Int32(c, 1), Int32(c, 2))); }},
    {"function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime;",
     [](const CallContext& c) { RetReal(c, EncodeTime(Int32(c, 0), Int32(c, 1), Int32(c, 2), Int32(c, 3))); }},
    {"procedure DecodeDate(const DateTime: TDateTime; var Year, Month, Day: Word);",
     [](const CallContext& c) {
       // Every var parameter is written unconditionally with the decoded year, month and day.
       int y = 0, m = 0, d = 0;
       DecodeDate(c.Real(0), y, m, d);
       c.Arg(1) = Value::Int(y);
       c.Arg(2) = Value::Int(m);
       c.Arg(3) = Value::Int(d);
     }},
    {"procedure DecodeTime(const DateTime: TDateTime; var Hour, Min, Sec, MSec: Word);",
     [](const CallContext& c) {
       int h = 0, n = 0, s = 0, z = 0;
       // z receives the milliseconds, which go to MSec; all four var parameters are always
       // written.
       DecodeTime(c.Real(0), h, n, s, z);
       c.Arg(1) = Value::Int(h);
       c.Arg(2) = Value::Int(n);
       c.Arg(3) = Value::Int(s);
       c.Arg(4) = Value::Int(z);
     }},
    {"function DateTimeToUnix(const AValue: TDateTime): Int64;", [](const CallContext& c) { RetInt(c, DateTimeToUnix(c.Real(0))); }},
    {"function UnixToDateTime(const AValue: Int64): TDateTime;", [](const CallContext& c) { RetReal(c, UnixToDateTime(c.Int(0))); }},
    {"function DayOfWeek(const DateTime: TDateTime): Word;", [](const CallContext& c) { RetInt(c, DayOfWeek(c.Real(0))); }},
    {"function Date: TDateTime;", [](const CallContext& c) { RetReal(c, Date()); }},
    {"function Time: TDateTime;", [](const CallContext& c) { RetReal(c, Time()); }},
    {"function Now: TDateTime;", [](const CallContext& c) { RetReal(c, Now()); }},
    {"function IncMonth(const DateTime: TDateTime; NumberOfMonths: Integer): TDateTime;",
     [](const CallContext& c) { RetReal(c, IncMonth(c.Real(0), Int32(c, 1))); }},
    {"procedure ReplaceTime(var DateTime: TDateTime; const NewTime: TDateTime);",
     [](const CallContext& c) { c.Arg(0) = Value::Real(ReplaceTime(c.Real(0), c.Real(1))); }},
    {"procedure ReplaceDate(var DateTime: TDateTime; const NewDate: TDateTime);",
     [](const CallContext& c) { c.Arg(0) = Value::Real(ReplaceDate(c.Real(0), c.Real(1))); }},
    {"function IsLeapYear(Year: Word): Boolean;", [](const CallContext& c) { RetBool(c, IsLeapYear(Int32(c, 0))); }},
    {"function DateToStr(const DateTime: TDateTime): string;", [](const CallContext& c) { Ret(c, DateToStr(c.Real(0))); }},
    {"function TimeToStr(const DateTime: TDateTime): string;", [](const CallContext& c) { Ret(c, TimeToStr(c.Real(0))); }},
    {"function DateTimeToStr(const DateTime: TDateTime): string;",
     [](const CallContext& c) { Ret(c, DateTimeToStr(c.Real(0))); }},
    {"function StrToDate(const S: string): TDateTime;", [](const CallContext& c) { RetReal(c, StrToDate(c.StrView(0))); }},
    {"function StrToTime(const S: string): TDateTime;", [](const CallContext& c) { RetReal(c, StrToTime(c.StrView(0))); }},
    {"function StrToDateTime(const S: string): TDateTime;",
     [](const CallContext& c) { RetReal(c, StrToDateTime(c.StrView(0))); }},
    {"function FormatDateTime(const Format: string; DateTime: TDateTime): string;",
     [](const CallContext& c) { Ret(c, FormatDateTime(c.StrView(0), c.Real(1))); }},
    {"procedure DateTimeToString(var Result: string; const Format: string; DateTime: TDateTime);",
     [](const CallContext& c) { c.Arg(0) = Value::Str(FormatDateTime(c.StrView(1), c.Real(2))); }},
    {"procedure Abort;", [](const CallContext& c) { c.Raise("Operation aborted"); }},
    {"procedure Beep;", [](const CallContext&) {}},
};

// Exception: what `raise` throws and `on E: Exception do` catches. The host
// wraps every library and run-time error into one of these, with the error
// text as its Message.
struct ExceptionState final : NativeObject {
  // Starts empty when the object is made by the factory; set by both constructors and by
  // SetMessage, and read back by GetMessage.
  std::string message;
};

// The factory that kClasses gives for Exception; each script instance gets its own ExceptionState,
// which the member handlers reach through c.Self<ExceptionState>().
std::unique_ptr<NativeObject> MakeException() { return std::make_unique<ExceptionState>(); }

// Create copies Msg, and CreateFmt builds the message through FormatWith, so it applies the same
// argument conversion and size check as Format. The Message property is declared over GetMessage
// and SetMessage.
constexpr RoutineRow kExceptionMembers[] = {
    {"constructor Create(const Msg: string);", [](const CallContext& c) { c.Self<ExceptionState>().message = c.Str(0); }},
    {"constructor CreateFmt(const Msg: string; const Args: array of const);",
     [](const CallContext& c) { c.Self<ExceptionState>().message = FormatWith(c, c.StrView(0), 1); }},
    {"function GetMessage: string;", [](const CallContext& c) { Ret(c, c.Self<ExceptionState>().message); }},
    {"procedure SetMessage(const Value: string);", [](const CallContext& c) { c.Self<ExceptionState>().message = c.Str(0); }},
    {"property Message: string read GetMessage write SetMessage;"},
};

// Exception is registered with TObject as its parent.
constexpr script::ClassRow kClasses[] = {
    {"Exception", "TObject", MakeException, kExceptionMembers},
};

}  // namespace

// Registers the unit under the name SysUtils with its routines and the Exception class. Its type
// section fixes the TTimeStamp field order that StampValue and TimeStampToDateTime index by, and
// the TReplaceFlag order that StringReplace reads as set bits.
const script::UnitTable kSysUtilsUnit = {
    "SysUtils",
    R"(type
  TSysCharSet = set of Char;
  TFileName = string;
  TTimeStamp = record
    Time: Integer;
    Date: Integer;
  end;
  TMbcsByteType = (mbSingleByte, mbLeadByte, mbTrailByte);
  TReplaceFlag = (rfReplaceAll, rfIgnoreCase);
  TReplaceFlags = set of TReplaceFlag;
const
  MinDateTime = -657434.0;
  MaxDateTime = 2958465.99999;
)",
    kRoutines,
    kClasses,
};

}  // namespace pelk::scriptlib
