// The library units through the script host: each case is the body of a
// script function whose result is compared, so declarations, argument
// passing and the C++ routines are checked together.
#include <algorithm>
#include <chrono>
#include <stop_token>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ascii.h"
#include "services/script/native.h"
#include "services/script/script.h"

namespace pelk::script {
namespace {

struct Case {
  const char* body;  // local declarations and the begin..end block
  const char* want;  // the result as UTF-8, or the error text for a failing call
};

// Compiles every case as a function C0, C1, ... of one script.
std::shared_ptr<const CompiledScript> CompileCases(const std::vector<Case>& cases) {
  // B shows a Boolean as T or F.
  std::string source = "function B(b: Boolean): string; begin if b then Result := 'T' else Result := 'F' end;\n";
  // Each body gets a header naming it C plus its index in cases, which is how ExpectCalls finds it
  // again. The body must bring its own var section and begin..end block.
  for (std::size_t i = 0; i < cases.size(); ++i)
    source += "function C" + std::to_string(i) + ": string;\n" + cases[i].body + ";\n\n";
  // All cases share one compilation, so a syntax error in any row fails the whole table; the null
  // result then makes ExpectCalls return before running anything.
  CompileError error;
  auto code = CompileScript(source, &error);
  EXPECT_NE(nullptr, code) << error.message;
  return code;
}

// Each call succeeds with `want` as its result, or (`fails`) fails with `want`
// as its error.
void ExpectCalls(const std::vector<Case>& cases, bool fails) {
  const auto code = CompileCases(cases);
  if (code == nullptr) return;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].body);
    std::string result;
    TError error;
    // Each case runs with no arguments and default run options. result is checked on success and
    // error.Message on failure.
    const bool ok = RunScriptFunction(code, "C" + std::to_string(i), {}, result, {}, &error);
    // The error text is printed on a mismatch so that an unexpected failure shows its cause.
    EXPECT_EQ(!fails, ok) << error.Message;
    EXPECT_EQ(cases[i].want, fails ? error.Message : result);
  }
}

void ExpectResults(const std::vector<Case>& cases) { ExpectCalls(cases, false); }
void ExpectErrors(const std::vector<Case>& cases) { ExpectCalls(cases, true); }

TEST(LibUnits, System) {
  // UpCase leaves non-letters alone, and ParamCount is 0 here. The Random row draws 2000 times to
  // check the 0..9 range and that Random(0) gives 0. A TInterfacedObject held in a class-typed
  // variable reports a RefCount of 0.
  ExpectResults({
      {"begin Result := UpCase('a') + UpCase('1') + IntToStr(ParamCount) end", "A10"},
      {"var i, n: Integer; begin Result := 'ok'; for i := 1 to 2000 do begin n := Random(10);"
       " if (n < 0) or (n > 9) then Result := 'out of range' end; if Random(0) <> 0 then Result := 'zero' end",
       "ok"},
      // Strings are 8-bit: the UTF-8 form holds two bytes for the e-acute.
      {"begin Result := IntToStr(Length(UTF8Encode(#233))) + UTF8Decode(UTF8Encode(#233)) + Utf8ToAnsi(#$C3#$A9) end",
       "2\xC3\xA9\xC3\xA9"},
      {"var o: TObject; i: TInterfacedObject; begin o := TObject.Create; Result := o.ClassName; o.Free;"
       " i := TInterfacedObject.Create; Result := Result + IntToStr(i.RefCount) end",
       "TObject0"},
      {"begin Result := IntToStr(S_OK) + IntToStr(S_FALSE) + IntToHex(E_NOTIMPL, 8) end", "0180004001"},
  });
}

// GetLastError still reads 0 after SetLastError(5). GetTickCount must advance by at least 29
// across Sleep(30), a millisecond short to allow for tick rounding. A round trip from system time
// through file time fills in the day of the week, which the input left unset.
TEST(LibUnits, Windows) {
  // The constants carry the platform's values, and the or of the two message-box flags is printed
  // with %x. In the second row two adjacent literals join; the split marks where the COLOR_3DFACE
  // digits begin. The DOS time packs hour 3, minute 4 and second 7 as 3*2048 + 4*32 + 7 div 2 =
  // 6275. The odd second is lost, so the time read back is earlier and CompareFileTime gives -1. A
  // day past the end of February is rejected.
  ExpectResults({
      {"begin Result := Format('%d %d %d %d %x', [MAX_PATH, MINCHAR, MINSHORT, MAXSHORT, MB_ICONQUESTION or MB_YESNO]) end",
       "260 128 32768 32767 24"},
      {"begin Result := IntToHex(HKEY_CURRENT_USER, 8) + IntToHex(MB_TOPMOST, 1) + IntToStr(COLOR_3DFACE) end",
       "8000000140000" "15"},
      {"begin SetLastError(5); Result := IntToStr(GetLastError) end", "0"},
      {"var t: LongWord; begin t := GetTickCount; Sleep(30); if GetTickCount - t >= 29 then Result := 'slept' end",
       "slept"},
      {"var st, back: TSystemTime; ft: TFileTime; begin"
       " st.wYear := 2024; st.wMonth := 3; st.wDay := 5; st.wHour := 14; st.wMinute := 7; st.wSecond := 9;"
       " st.wMilliseconds := 45;"
       " if SystemTimeToFileTime(st, ft) and FileTimeToSystemTime(ft, back) then"
       "  Result := Format('%d-%d-%d %d:%d:%d.%d dow%d', [back.wYear, back.wMonth, back.wDay, back.wHour,"
       "   back.wMinute, back.wSecond, back.wMilliseconds, back.wDayOfWeek]) end",
       "2024-3-5 14:7:9.45 dow2"},
      // 1601-01-01 is FILETIME zero.
      {"var st: TSystemTime; ft: TFileTime; begin st.wYear := 1601; st.wMonth := 1; st.wDay := 1;"
       " SystemTimeToFileTime(st, ft); Result := IntToStr(ft.dwLowDateTime + ft.dwHighDateTime) end",
       "0"},
      {"var st: TSystemTime; ft, ft2: TFileTime; d, t: Word; begin st.wYear := 2024; st.wMonth := 1; st.wDay := 2;"
       " st.wHour := 3; st.wMinute := 4; st.wSecond := 7; SystemTimeToFileTime(st, ft);"
       " if FileTimeToDosDateTime(ft, d, t) then Result := IntToStr(d) + '/' + IntToStr(t);"
       " DosDateTimeToFileTime(d, t, ft2); Result := Result + ' ' + IntToStr(CompareFileTime(ft2, ft)) end",
       "22562/6275 -1"},  // DOS time keeps even seconds
      {"var st: TSystemTime; ft: TFileTime; begin st.wYear := 2023; st.wMonth := 2; st.wDay := 29;"
       " if SystemTimeToFileTime(st, ft) then Result := 'accepted' else Result := 'rejected' end",
       "rejected"},
  });
}

// In a script, Format takes an array of mixed values. An Int64 prints in full with %d, while -1 as
// a plain Integer prints eight hex digits for %x and 4294967295 for %u. IntToHex's digit count is
// only a minimum, so -1 with 2 still gives FFFFFFFF. TryStrToInt leaves v at 3 on failure and
// reads 0x10 as 16, giving 316. The script sees single backslashes, so LastDelimiter finds the
// last '.' or '\' of C:\a.b\c at 7.
TEST(LibUnits, SysUtils) {
  // Script literals are UTF-8 held as 8-bit characters, so AnsiUpperCase folds the accented letter
  // while UpperCase leaves it, and the result is re-encoded for comparison. AnsiExtractQuotedStr
  // moves p past the closing quote. DayOfWeek counts Sunday as 1, so the Tue from ddd is 3.
  // IncMonth from a 31st lands on the last day of the shorter month. ReplaceTime swaps the .5
  // fraction for 06:00. 43200000 ms is the half day in 1.5. Trim strips control characters too,
  // and StringOfChar with -1 gives ''.
  ExpectResults({
      {"begin Result := Format('%d|%s|%.2f|%x|%5s|%-3d|%s%s', [42, 'ab', 2.345, 255, 'x', 7, 'c', #66]) end",
       "42|ab|2.35|FF|    x|7  |cB"},
      {"var big: Int64; begin big := 1099511627776; Result := Format('%d %x %u', [big, -1, -1]) end",
       "1099511627776 FFFFFFFF 4294967295"},
      {"begin Result := IntToHex(255, 4) + ' ' + IntToHex(-1, 2) + ' ' + IntToHex(0, 0) end", "00FF FFFFFFFF 0"},
      {"begin Result := Format('%d %d %d %d', [StrToIntDef('12x', -1), StrToIntDef(' $1F', 0),"
       " StrToIntDef('-2147483648', 0), StrToIntDef('2147483648', 7)]) end",
       "-1 31 -2147483648 7"},
      {"var v: Integer; begin v := 3; if not TryStrToInt('x', v) then Result := IntToStr(v);"
       " if TryStrToInt('0x10', v) then Result := Result + IntToStr(v) end",
       "316"},
      {"begin try StrToInt('abc') except Result := 'caught' end end", "caught"},
      {"begin Result := FloatToStr(1/3) + ' ' + FloatToStr(StrToFloat('1.5e2')) + ' ' + FloatToStr(1e20) end",
       "0.333333333333333 150 1E20"},
      {"begin Result := StringReplace('aXbxc', 'x', '-', [rfReplaceAll, rfIgnoreCase]) + StringReplace('aXbxc', 'x', '-', []) end",
       "a-b-caXb-c"},
      {"begin Result := WrapText('The quick brown fox', '|', [' '], 10) end", "The quick |brown fox"},
      {"begin Result := AnsiUpperCase('\xC3\xA9t\xC3\xA9') + UpperCase('\xC3\xA9t\xC3\xA9') + AnsiLowerCase('\xC3\x89') end",
       "\xC3\x89T\xC3\x89\xC3\xA9T\xC3\xA9\xC3\xA9"},
      {"begin Result := IntToStr(CompareText('abc', 'ABD')) + ' ' + IntToStr(AnsiCompareText('b', 'A')) + ' '"
       " + B(SameText('Id', 'iD')) end",
       "-1 1 T"},
      {"var p: PChar; begin p := '''a''''b'' rest'; Result := AnsiExtractQuotedStr(p, '''') + '|' + p + '|'"
       " + QuotedStr('it''s') end",
       "a'b| rest|'it''s'"},
      {"begin Result := ExtractFileName('C:\\a\\b.txt') + ' ' + ExtractFileExt('x.tar.gz') + ' '"
       " + ChangeFileExt('C:\\v\\clip.mp4', '.mkv') + ' ' + ExtractFilePath('C:\\v\\clip.mp4') + ' '"
       " + IncludeTrailingBackslash('C:\\v') end",
       "b.txt .gz C:\\v\\clip.mkv C:\\v\\ C:\\v\\"},
      {"begin Result := IntToStr(LastDelimiter('.\\', 'C:\\a.b\\c')) + B(IsValidIdent('_a1')) end", "7T"},
      {"var y, m, d, h, n, s, z: Word; begin DecodeDate(EncodeDate(2024, 2, 29), y, m, d);"
       " DecodeTime(EncodeTime(13, 45, 30, 250), h, n, s, z);"
       " Result := Format('%d-%d-%d %d:%d:%d.%d', [y, m, d, h, n, s, z]) end",
       "2024-2-29 13:45:30.250"},
      {"begin Result := FormatDateTime('yyyy-mm-dd hh:nn ddd', EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 0, 0))"
       " + ' ' + DateTimeToStr(EncodeDate(2024, 3, 5)) + ' ' + IntToStr(DayOfWeek(EncodeDate(2024, 3, 5))) end",
       "2024-03-05 14:07 Tue 2024-03-05 3"},
      {"var dt: TDateTime; begin dt := EncodeDate(2024, 1, 31) + 0.5; ReplaceTime(dt, EncodeTime(6, 0, 0, 0));"
       " Result := DateTimeToStr(IncMonth(dt, 1)) + ' ' + IntToStr(DateTimeToUnix(UnixToDateTime(1700000000))) end",
       "2024-02-29 06:00:00 1700000000"},
      {"var ts: TTimeStamp; begin ts := DateTimeToTimeStamp(1.5);"
       " Result := IntToStr(ts.Date) + ':' + IntToStr(ts.Time) + ' ' + FloatToStr(TimeStampToDateTime(ts)) end",
       "693595:43200000 1.5"},
      {"var d: TDateTime; begin if TryEncodeDate(2023, 2, 29, d) then Result := 'yes' else Result := 'no';"
       " if IsLeapYear(2000) then Result := Result + 'leap' end",
       "noleap"},
      {"begin Result := DateToStr(StrToDate('2024-03-05')) + ' ' + TimeToStr(StrToTime('2:07 pm')) end",
       "2024-03-05 14:07:00"},
      {"begin Result := B(FileDateToDateTime(DateTimeToFileDate(EncodeDate(2001, 2, 3))) = EncodeDate(2001, 2, 3)) end",
       "T"},
      {"begin try Abort except Result := 'aborted' end end", "aborted"},
      {"begin Result := '[' + Trim(#9' a b '#13#10) + '|' + TrimLeft('  a ') + '|' + TrimRight('  a ') + '|'"
       " + StringOfChar('x', 3) + StringOfChar('y', -1) + TrimLeft('  ') + TrimRight(#9' ') + ']' end",
       "[a b|a |  a|xxx]"},
      {"begin Result := IntToStr(StrLen('abc')) + StrPos('hello', 'll') + StrUpper('x') + IntToStr(StrComp('a', 'b')) end",
       "3lloX-1"},
  });
  // A failing library call ends the script call with its own message. A Boolean passed to %s is as
  // incompatible as a string passed to %d, the comma in 1,5 is not a decimal separator, and
  // StrToDate reads the year-first form used above but not 5/3/2024.
  ExpectErrors({
      {"begin Result := Format('%d', ['xy']) end", "Format '%d' invalid or incompatible with argument"},
      {"begin Result := Format('%s %d', [True, 1]) end", "Format '%s %d' invalid or incompatible with argument"},
      {"begin Result := Format('%s %s', ['xy']) end", "No argument for format '%s %s'"},
      {"begin Result := IntToStr(StrToInt('1.5')) end", "'1.5' is not a valid integer value"},
      {"begin Result := FloatToStr(StrToFloat('1,5')) end", "'1,5' is not a valid floating point value"},
      {"begin Result := DateToStr(EncodeDate(2023, 2, 29)) end", "Invalid argument to date encode"},
      {"begin Result := DateToStr(StrToDate('5/3/2024')) end", "'5/3/2024' is not a valid date"},
  });
}

// The string routines the language itself provides, at the edges of their indices.
TEST(LibUnits, CopyPosDeleteInsertEdges) {
  // Indices count from 1. Copy treats a start of 0 as 1 and clips a count that runs past the end,
  // while a start past the end or a negative count gives ''. Pos of '' is 0. Delete ignores index
  // 0 and indices past the end, but trims a count that runs over. Insert at 0 prepends, and past
  // the end it appends.
  ExpectResults({
      {"begin Result := Copy('abc', 0, 2) + '|' + Copy('abc', 3, 10) + '|' + Copy('abc', 4, 1) + '|' + Copy('abc', 2, -1) end",
       "ab|c||"},
      {"begin Result := IntToStr(Pos('', 'abc')) + IntToStr(Pos('c', 'abc')) + IntToStr(Pos('abcd', 'abc')) end", "030"},
      {"var s: string; begin s := 'abc'; Delete(s, 0, 1); Result := s; s := 'abc'; Delete(s, 3, 10);"
       " Result := Result + '|' + s; s := 'abc'; Delete(s, 4, 1); Result := Result + '|' + s end",
       "abc|ab|abc"},
      {"var s: string; begin s := 'abc'; Insert('X', s, 0); Result := s; s := 'abc'; Insert('X', s, 10);"
       " Result := Result + '|' + s; s := 'abc'; Insert('X', s, 2); Result := Result + '|' + s end",
       "Xabc|abcX|aXbc"},
  });
}

// sl[i] reads a line, and Values and Names split at the separator without case; setting a value to
// '' deletes its line. In the sorted row the default duplicate setting ignores C because c is
// present, and Find('N') reports insertion point 2 among c, m, x. The dupError Add and the Insert
// on a sorted list both raise errors the script catches.
TEST(LibUnits, Classes) {
  // ReadString(2) leaves Position at 2. After Seek(-1, soFromEnd), a read of 9 returns only the
  // last character. CopyFrom with count 0 copies the whole source, so the memory stream holds five
  // bytes, and WriteString then appends at the string stream's end. ExtractStrings skips the empty
  // item and keeps the quotes around "c,d", which CommaText doubles.
  ExpectResults({
      {"var sl: TStringList; begin sl := TStringList.Create; sl.Add('b'); sl.Add('A'); sl.Add('c'); sl.Sort;"
       " Result := sl.CommaText + ' ' + IntToStr(sl.IndexOf('C')) + ' ' + sl[0]; sl.Free end",
       "A,b,c 2 A"},
      {"var sl: TStrings; begin sl := TStringList.Create; sl.Text := 'id=42'#13#10'Title=x=y'#10'plain';"
       " Result := sl.Values['ID'] + '|' + sl.Values['title'] + '|' + sl.Names[1] + '|' + IntToStr(sl.Count);"
       " sl.Values['new'] := 'v'; sl.Values['id'] := ''; Result := Result + '|' + sl.CommaText end",
       "42|x=y|Title|3|Title=x=y,plain,new=v"},
      {"var sl: TStringList; begin sl := TStringList.Create; sl.CommaText := 'a, \"b c\",,\"d\"\"e\"';"
       " Result := IntToStr(sl.Count) + sl[1] + sl[3] + '|' + sl.CommaText end",
       "4b cd\"e|a,\"b c\",,\"d\"\"e\""},
      {"var sl: TStringList; begin sl := TStringList.Create; sl.Add('x'); sl.Add('y');"
       " Result := sl.Text; sl[1] := 'z'; sl.Insert(0, 'w'); sl.Exchange(0, 2); sl.Move(2, 0);"
       " Result := Result + sl.CommaText end",
       "x\r\ny\r\nw,z,x"},
      {"var sl: TStringList; i: Integer; begin sl := TStringList.Create; sl.Sorted := True; sl.Add('m'); sl.Add('c');"
       " sl.Add('x'); sl.Add('C'); if sl.Find('N', i) then Result := 'found' else Result := IntToStr(i);"
       " sl.Duplicates := dupError; try sl.Add('m') except Result := Result + ' dup' end;"
       " try sl.Insert(0, 'a') except Result := Result + ' sorted' end; Result := Result + ' ' + sl.CommaText end",
       "2 dup sorted c,m,x"},
      {"var sl: TStringList; o: TStringList; begin sl := TStringList.Create; o := TStringList.Create;"
       " sl.AddObject('a', o); sl.Add('b'); Result := sl.Objects[0].ClassName + IntToStr(sl.IndexOfObject(o))"
       " + B(sl.Objects[1] = nil) end",
       "TStringList0T"},
      {"var ss: TStringStream; ms: TMemoryStream; sl: TStringList; begin ss := TStringStream.Create('hello');"
       " Result := ss.ReadString(2) + IntToStr(ss.Position); ss.Seek(-1, soFromEnd); Result := Result + ss.ReadString(9);"
       " ms := TMemoryStream.Create; ms.CopyFrom(ss, 0); ms.Position := 0;"
       " sl := TStringList.Create; sl.LoadFromStream(ms); Result := Result + sl[0] + IntToStr(ms.Size);"
       " ss.WriteString('!'); Result := Result + ss.DataString end",
       "he2ohello5hello!"},
      {"var sl: TStringList; begin sl := TStringList.Create;"
       " Result := IntToStr(ExtractStrings([','], [' '], 'a, b,\"c,d\",,e', sl)) + sl.CommaText end",
       "4a,b,\"\"\"c,d\"\"\",e"},
  });
  // Out-of-range indices report the index. File routines are declared but raise 'not available'
  // when called.
  ExpectErrors({
      {"var sl: TStringList; begin sl := TStringList.Create; sl.Add('a'); Result := sl[5] end",
       "List index out of bounds (5)"},
      {"var sl: TStringList; begin sl := TStringList.Create; sl.Delete(-1) end", "List index out of bounds (-1)"},
      {"var f: TFileStream; begin f := TFileStream.Create('x', fmCreate) end", "TFileStream.Create is not available"},
      {"var sl: TStringList; begin sl := TStringList.Create; sl.LoadFromFile('/etc/passwd') end",
       "LoadFromFile is not available"},
  });
}

// Library additions that definition scripts of this dialect commonly use.
TEST(LibUnits, PosExAndDelimitedText) {
  // PosEx returns 0 for an empty search text, an offset of 0, or an offset past the end. Without
  // StrictDelimiter, blanks split items as the delimiter does, so the first DelimitedText gives
  // five lines, the last one empty. Output quotes only items holding the delimiter, so CommaText
  // leaves d;e bare. Strict mode splits at the delimiter alone and keeps the blanks. With ':' as
  // separator, a=b has no name. A lone empty line is written as "".
  ExpectResults({
      {"begin Result := Format('%d %d %d %d %d %d %d', [PosEx('b', 'abcabc'), PosEx('b', 'abcabc', 3),"
       " PosEx('b', 'abcabc', 6), PosEx('', 'abc'), PosEx('a', 'abc', 0), PosEx('c', 'abc', 3), PosEx('a', 'abc', 4)]) end",
       "2 5 0 0 0 3 0"},
      {"var sl: TStringList; begin sl := TStringList.Create; Result := sl.Delimiter + sl.QuoteChar + sl.NameValueSeparator"
       " + B(sl.StrictDelimiter) end",
       ",\"=F"},
      {"var sl: TStringList; begin sl := TStringList.Create; sl.Delimiter := ';'; sl.DelimitedText := 'a;b c; \"d;e\";';"
       " Result := IntToStr(sl.Count) + '|' + sl[3] + '|' + sl.DelimitedText + '|' + sl.CommaText end",
       "5|d;e|a;b;c;\"d;e\";|a,b,c,d;e,"},
      {"var sl: TStringList; begin sl := TStringList.Create; sl.StrictDelimiter := True; sl.Delimiter := '|';"
       " sl.DelimitedText := ' a b | c|'; Result := IntToStr(sl.Count) + '[' + sl[0] + '][' + sl[2] + ']' + sl.DelimitedText end",
       "3[ a b ][] a b | c|"},
      {"var sl: TStringList; begin sl := TStringList.Create; sl.QuoteChar := ''''; sl.DelimitedText := '''x,y'',z';"
       " Result := sl[0] + '|' + sl.DelimitedText end",
       "x,y|'x,y',z"},
      {"var sl: TStringList; begin sl := TStringList.Create; sl.NameValueSeparator := ':'; sl.Add('id:42'); sl.Add('a=b');"
       " sl.Values['new'] := 'v'; Result := sl.Values['id'] + sl.Names[0] + '|' + sl.Values['a'] + '|' + sl.CommaText end",
       "42id||id:42,a=b,new:v"},
      {"var sl: TStringList; begin sl := TStringList.Create; sl.Delimiter := ';'; sl.CommaText := 'a;b,c';"
       " sl.Add(''); sl.Delete(0); sl.Delete(0); Result := IntToStr(sl.Count) + sl.DelimitedText end",
       "1\"\""},
  });
}

// CustomSort and the change events run script code from inside a library
// routine; the handler may even change or free the list it is called for.
TEST(LibUnits, StringListCallsBackIntoTheScript) {
  // One script holds three compare functions, the change handlers and three entry points. Log
  // gathers the handlers' trace while Events runs. Liar answers at random, so CustomSort meets a
  // compare that contradicts itself.
  const auto code = CompileScript(R"(
var Log: string;
function ByLength(List: TStringList; Index1, Index2: Integer): Integer;
begin
  Result := Length(List[Index1]) - Length(List[Index2]);
  if Result = 0 then Result := CompareText(List[Index1], List[Index2]);
end;
function Backwards(List: TStringList; Index1, Index2: Integer): Integer;
begin
  Result := CompareText(List[Index2], List[Index1]);
end;
function Liar(List: TStringList; Index1, Index2: Integer): Integer;
begin
  Result := 1 - 2 * Random(2);
end;
procedure Changing(Sender: TObject); begin Log := Log + '<' + IntToStr(TStringList(Sender).Count); end;
procedure Changed(Sender: TObject); begin Log := Log + '>' + IntToStr(TStringList(Sender).Count); end;
procedure Freeing(Sender: TObject); begin Sender.Free; end;

function Sorted(how: string): string;
var sl: TStringList; i: Integer;
begin
  sl := TStringList.Create;
  sl.CommaText := 'ccc,a,dddd,bb,eeeee,ff,g';
  if how = 'length' then sl.CustomSort(@ByLength)
  else if how = 'back' then sl.CustomSort(@Backwards)
  else begin
    for i := 1 to 500 do sl.Add(IntToStr(i));
    sl.CustomSort(@Liar);
    sl.Sort;
  end;
  Result := sl.CommaText;
end;

function Events: string;
var sl: TStringList;
begin
  sl := TStringList.Create;
  sl.OnChanging := @Changing;
  sl.OnChange := @Changed;
  sl.Add('a');
  sl.CommaText := 'x,y,z';
  sl.BeginUpdate; sl.Add('b'); sl.Delete(0); sl.EndUpdate;
  sl.Clear;
  sl.Clear;
  sl.OnChange := nil;
  sl.Add('c');
  Result := Log;
end;

function FreedInHandler: string;
var sl: TStringList;
begin
  sl := TStringList.Create;
  sl.OnChanging := @Freeing;
  sl.Add('a');
end;
)");
  ASSERT_NE(nullptr, code);
  // A row names the entry point, its optional argument, whether the call succeeds, and the result
  // or error text. FreedInHandler must fail, because its OnChanging handler frees the list that
  // Add is working on.
  struct Row {
    const char* fn;
    const char* arg;
    bool ok;
    const char* want;
  };
  // The Events trace reads as follows. Add gives <0>1, and the CommaText assignment gives one
  // pair, <1>3. The update block gives one pair, <3>3, for both edits, and the first Clear gives
  // <3>0. The second Clear, on an empty list, logs nothing, and after OnChange is cleared the last
  // Add logs only <0.
  const Row rows[] = {
      {"Sorted", "length", true, "a,g,bb,ff,ccc,dddd,eeeee"},
      {"Sorted", "back", true, "g,ff,eeeee,dddd,ccc,bb,a"},
      // A compare function that contradicts itself cannot lead the sort out of
      // the list: every item is still there afterwards.
      {"Sorted", "liar", true, nullptr},
      {"Events", nullptr, true, "<0>1<1>3<3>3<3>0<0"},
      {"FreedInHandler", nullptr, false, "Access violation: the object was freed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fn);
    std::vector<std::string> args;
    if (r.arg != nullptr) args.push_back(r.arg);
    std::string result;
    TError error;
    EXPECT_EQ(r.ok, RunScriptFunction(code, r.fn, args, result, {}, &error)) << error.Message;
    // A row without an expected text only checks that the call succeeds; the liar row's content is
    // checked below.
    if (r.want != nullptr) {
      EXPECT_EQ(r.want, r.ok ? result : error.Message);
    }
  }
  // Seven lines plus 500 added ones make 507. No item holds a comma, so the comma count plus one
  // is the number of items left after the contradictory CustomSort and the final Sort.
  std::string liar;
  TError error;
  ASSERT_TRUE(RunScriptFunction(code, "Sorted", {"liar"}, liar, {}, &error)) << error.Message;
  EXPECT_EQ(507u, static_cast<std::size_t>(std::count(liar.begin(), liar.end(), ',')) + 1);
}

TEST(LibUnits, StringUtils) {
  // ParseFromString returns the text between the pieces around %PARAM%, matching the leading piece
  // without case, and leaves v unchanged when it fails. ParseFromStrings searches a list's lines
  // and fails on nil. Split keeps empty items and gives one item for ''. urldecode reads + as a
  // blank and %% as %, and its 8-bit result is re-encoded as UTF-8 character by character.
  // SecondsToTimeStr lets minutes pass 59 (3700 s is 61:40), and HexToInt gives 0 for non-hex
  // text.
  ExpectResults({
      {"begin Result := IfThen(True, 'yes', 'no') + IntToStr(IfThen(False, 1, 2)) + IsNull(Null, 'x') + IsNull('y', 'z') end",
       "yes2xy"},
      {"var v: string; begin v := 'old'; if ParseFromString('id=%PARAM%&', 'x=1&ID=42&y=2', v) then Result := v;"
       " if not ParseFromString('q=%PARAM%', 'abc', v) then Result := Result + v end",
       "4242"},
      {"var sl: TStringList; v: string; begin sl := TStringList.Create; sl.Text := 'a'#13#10'Duration: 00:01:02.50, start: 0';"
       " if ParseFromStrings('Duration: %PARAM%, start', sl, v) then Result := v;"
       " if not ParseFromStrings('x%PARAM%', nil, v) then Result := Result + '|nil' end",
       "00:01:02.50|nil"},
      {"var a: TStringArray; begin Split('&', 'a&&b', a); Result := IntToStr(Length(a)) + a[0] + a[2]; Split(',', '', a);"
       " Result := Result + IntToStr(Length(a)) end",
       "3ab1"},
      {"begin Result := SpecialCharactersReplace('~72~~105~~233~') + urldecode('a%20b+c%%') + urldecode('%C3%A9') end",
       "Hi\xC3\xA9" "a b c%\xC3\x83\xC2\xA9"},
      {"begin Result := MD5('abc') + ' ' + MD5(#233) end",
       "900150983CD24FB0D6963F7D28E17F72 3406877694691DDD1DFB0ACA54681407"},
      {"begin Result := IntToStr(HexToInt('ff')) + ' ' + IntToStr(HexToInt('zz')) + ' ' + IntToStr(BinToInt('101'))"
       " + ' ' + IntToBin(5, 8) + ' ' + IntToHex(26, 4) end",
       "255 0 5 00000101 001A"},
      {"begin Result := SecondsToTimeStr(75) + ' ' + SecondsToTimeStr(3700) + ' ' + MillisecondsToTimeStr(3723000) end",
       "1:15 61:40 01:02:03"},
      {"begin Result := B(IsNumeric('5')) + B(IsNumeric('a')) + B(IsAlphaBettic('_'))"
       " + B(ValidateStringForInvalidChars('abc', '<>')) + B(ValidateStringForInvalidChars('a<c', '<>')) end",
       "TFFTF"},
  });
  // A % followed by fewer than two hex digits fails, and the message gives its 1-based position.
  ExpectErrors({
      {"begin Result := urldecode('abc%4') end", "Error decoding URL style (%XX) encoded string at position 4"},
  });
}


// The routine name of a declaration row: "function Name(...": "Name".
std::string RoutineName(std::string_view decl) {
  // The name starts after the first blank and ends at '(', ':', ';' or a blank. Without a blank,
  // npos + 1 wraps to 0 and the name is taken from the front.
  const auto space = decl.find(' ');
  auto rest = decl.substr(space + 1);
  return std::string(rest.substr(0, rest.find_first_of("(:; ")));
}

// Properties never count. Every free routine without a function does, and so does every member
// without one, apart from the three the host supplies.
bool IsStub(std::string_view decl, bool member) {
  if (StartsWithNoCase(decl, "property ")) return false;
  if (!member) return true;
  // The host runs these for every class without a row body.
  if (decl == "constructor Create;" || decl == "procedure Free;" || decl == "function ClassName: string;") return false;
  return true;
}

// Every routine a script can declare-but-not-run is listed here on purpose:
// files, processes, threads, raw memory, libraries, the environment, the
// working folder, message boxes, resources and component streaming. A routine
// that loses its body, or a dangerous one that gains one, fails this test.
TEST(LibUnits, StubsAreExactlyTheUnsafeRoutines) {
  const std::set<std::string> want = {
      // Raw memory and addresses.
      "System._PChar", "System._Pointer", "System._TObject", "System._GetChar", "System._SetChar",
      "System._GetByte", "System._SetByte", "System._GetWord", "System._SetWord", "System._GetInteger",
      "System._SetInteger", "System._GetSingle", "System._SetSingle", "System._GetDouble", "System._SetDouble",
      "System.GetMemory", "System.FreeMemory", "System.ReallocMemory", "System.GetMem", "System.FreeMem",
      "SysUtils.AllocMem", "Windows.MoveMemory", "Windows.CopyMemory", "Windows.FillMemory", "Windows.ZeroMemory",
      "Classes.BinToHex", "Classes.HexToBin", "Classes.LineStart", "TObject.ClassInfo", "TObject.InstanceSize",
      "TObject.MethodAddress", "TObject.MethodName", "TObject.FieldAddress",
      // The working folder, the command line and the environment.
      "System.ChDir", "System.MkDir", "System.RmDir", "System.ParamStr", "SysUtils.GetCurrentDir",
      "SysUtils.SetCurrentDir", "SysUtils.ExpandFileName", "SysUtils.ExpandUNCFileName",
      "SysUtils.FindCmdLineSwitch", "Windows.GetCommandLine", "Windows.GetEnvironmentStrings",
      // Files and disks.
      "SysUtils.FileAge", "SysUtils.FileExists", "SysUtils.DirectoryExists", "SysUtils.ForceDirectories",
      "SysUtils.DeleteFile", "SysUtils.RenameFile", "SysUtils.CreateDir", "SysUtils.RemoveDir",
      "SysUtils.ExtractShortPathName", "SysUtils.FileSearch", "SysUtils.DiskFree", "SysUtils.DiskSize",
      "Windows.CopyFile", "Windows.MoveFile", "TStrings.LoadFromFile", "TStrings.SaveToFile",
      "TMemoryStream.LoadFromFile", "TCustomMemoryStream.SaveToFile", "TFileStream.Create", "THandleStream.Create",
      // Processes, threads, libraries and message boxes.
      "Windows.MessageBox", "Windows.GetCurrentProcess", "Windows.GetCurrentProcessId", "Windows.ExitProcess",
      "Windows.TerminateProcess", "Windows.GetExitCodeProcess", "Windows.GetCurrentThread",
      "Windows.GetCurrentThreadId", "Windows.SetThreadPriority", "Windows.GetThreadPriority", "Windows.ExitThread",
      "Windows.TerminateThread", "Windows.GetExitCodeThread", "Windows.SuspendThread", "Windows.ResumeThread",
      "Windows.GetModuleFileName", "Windows.GetModuleHandle", "Windows.LoadLibrary", "Windows.FreeLibrary",
      "Windows.GetProcAddress",
      // Resources, COM adapters and component streaming.
      "TResourceStream.Create", "TStream.ReadComponent", "TStream.ReadComponentRes", "TStream.WriteComponent",
      "TStream.WriteComponentRes", "TStream.WriteDescendent", "TStream.WriteDescendentRes", "TStream.ReadResHeader",
      "TStrings.GetStringsAdapter", "TStrings.SetStringsAdapter", "Classes.ObjectBinaryToText",
      "Classes.ObjectTextToBinary", "Classes.ObjectResourceToText", "Classes.ObjectTextToResource",
      "Classes.TestStreamFormat", "Classes.FindGlobalComponent", "Classes.FindRootDesigner",
      "Classes.CollectionsEqual",
      // Needs what a native routine cannot reach: the host's class names.
      "TObject.ClassNameIs",
  };
  // Free routines are keyed by unit name and members by class name, matching the prefixes used in
  // want.
  std::set<std::string> stubs;
  for (const UnitTable* unit : LibraryUnits()) {
    for (const RoutineRow& row : unit->routines)
      if (row.fn == nullptr && IsStub(row.decl, false)) stubs.insert(std::string(unit->name) + "." + RoutineName(row.decl));
    for (const ClassRow& cls : unit->classes)
      for (const RoutineRow& row : cls.members)
        if (row.fn == nullptr && IsStub(row.decl, true)) stubs.insert(std::string(cls.name) + "." + RoutineName(row.decl));
  }
  // missing holds listed names that now have a function or no row at all; extra holds bodiless
  // rows the list lacks.
  std::vector<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), stubs.begin(), stubs.end(), std::back_inserter(missing));
  std::set_difference(stubs.begin(), stubs.end(), want.begin(), want.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "implemented although listed: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "stubs not listed: " << ::testing::PrintToString(extra);
}

// Exceptions are objects whose Message and ClassName the script reads. Library and run-time errors
// become Exception objects carrying their messages, and raising a plain string yields an Exception
// with that text. Continue inside a handler moves to the next loop pass, so only 1 and 3 are
// appended.
TEST(LibUnits, ExceptionsAndOnHandlers) {
  ExpectResults({
      {"begin try raise Exception.Create('boom') except on E: Exception do Result := E.Message + ' ' + E.ClassName end end",
       "boom Exception"},
      {"begin try raise Exception.CreateFmt('%s=%d', ['n', 5]) except on E: Exception do Result := E.Message end end", "n=5"},
      // Library and run-time errors arrive as Exception objects.
      {"begin try StrToInt('abc') except on E: Exception do Result := E.Message end end", "'abc' is not a valid integer value"},
      {"var z: Integer; begin try z := 1 div z except on E: Exception do Result := E.Message end end", "Division by zero"},
      {"begin try raise 'text' except on E: Exception do Result := E.Message end end", "text"},
      // The first clause that fits runs; the others and the else part do not.
      {"begin try Abort except on TStringList do Result := 'list'; on E: Exception do Result := 'exc'; else Result := 'else' end end",
       "exc"},
      {"begin try Abort except on TStringList do Result := 'list' else Result := 'else' end end", "else"},
      {"begin try Abort except on Exception do Result := 'no name' end end", "no name"},
      // A bare raise passes the very object on, with what the handler did to it.
      {"var keep: Exception; begin try try raise Exception.Create('a') except on E: Exception do begin keep := E;"
       " E.Message := E.Message + 'b'; raise end end except on E: Exception do begin Result := E.Message; if E = keep then Result := Result + '=' end end end",
       "ab="},
      // An error no clause fits keeps going outwards as the same object.
      {"var keep: Exception; begin try try keep := Exception.Create('x'); raise keep except on TStringList do Result := 'list' end"
       " except on E: Exception do if E = keep then Result := 'same' end end",
       "same"},
      {"var e: Exception; begin e := Exception.Create('m'); e.Message := e.Message + 'n'; Result := e.Message; e.Free end", "mn"},
      {"var i: Integer; begin for i := 1 to 3 do try if i = 2 then raise Exception.Create('skip'); Result := Result + IntToStr(i)"
       " except on E: Exception do Continue end end",
       "13"},
  });
  // An error that no clause fits ends the call with its message, and so do a bare raise and a new
  // exception raised from a handler.
  ExpectErrors({
      {"begin try StrToInt('x') except on TStringList do Result := 'list' end end", "'x' is not a valid integer value"},
      {"begin raise Exception.Create('custom') end", "custom"},
      {"begin try Abort except on E: Exception do raise end end", "Operation aborted"},
      {"begin try Abort except on E: Exception do raise Exception.Create('again: ' + E.Message) end end",
       "again: Operation aborted"},
  });
}

// Limits and aborts end the call whatever handlers the script has.
TEST(LibUnits, OnHandlersDoNotCatchLimits) {
  // The loop never ends on its own, so only a limit or a stop request can finish the call.
  const auto code = CompileScript(
      "function Spin: string; begin try while True do; except on E: Exception do Result := 'caught'; else Result := 'else' end; end;");
  ASSERT_NE(nullptr, code);
  std::string result;
  TError error;
  RunOptions options;
  // The step limit ends the loop, and neither the on clause nor the else part sees it.
  options.limits.MaxSteps = 10'000;
  EXPECT_FALSE(RunScriptFunction(code, "Spin", {}, result, options, &error));
  EXPECT_EQ("Step limit exceeded", error.Message);
  std::stop_source stop;
  stop.request_stop();
  // Resetting the limits leaves the stop token, already requested before the call, as the only
  // thing that can end Spin.
  options.limits = TScriptLimits{};
  options.stop = stop.get_token();
  EXPECT_FALSE(RunScriptFunction(code, "Spin", {}, result, options, &error));
  EXPECT_EQ("Aborted", error.Message);
}

// Sleep waits in slices and looks at the call's time limit and stop request
// between them, so neither a long wait nor a stop keeps a job's thread.
TEST(LibUnits, SleepEndsAtTheTimeLimitAndOnAbort) {
  const auto code = CompileScript("function Nap: string; begin Sleep(10000); Result := 'woke' end;");
  ASSERT_NE(nullptr, code);
  std::string result;
  TError error;

  RunOptions limited;
  // 100 ms ends Sleep(10000) early. The five-second bound leaves slack for a slow machine but
  // still shows that the full wait did not run.
  limited.limits.MaxMilliseconds = 100;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunScriptFunction(code, "Nap", {}, result, limited, &error));
  EXPECT_EQ("Time limit exceeded", error.Message);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // Waiting is not work: a short nap fits a tiny step budget.
  const auto shortNap = CompileScript("function Nap: string; begin Sleep(120); Result := 'woke' end;");
  ASSERT_NE(nullptr, shortNap);
  RunOptions fewSteps;
  fewSteps.limits.MaxSteps = 100;
  EXPECT_TRUE(RunScriptFunction(shortNap, "Nap", {}, result, fewSteps, &error)) << error.Message;
  EXPECT_EQ("woke", result);

  // The stop is requested before the call starts, so the ten-second Sleep ends as Aborted instead
  // of completing.
  std::stop_source stop;
  stop.request_stop();
  RunOptions aborted;
  aborted.stop = stop.get_token();
  EXPECT_FALSE(RunScriptFunction(code, "Nap", {}, result, aborted, &error));
  EXPECT_EQ("Aborted", error.Message);
}

}  // namespace
}  // namespace pelk::script
