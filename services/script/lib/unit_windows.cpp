// Windows unit: SDK types and constants, and the API routines scripts may
// call. There is no Windows API underneath: time conversions and the tick
// count are computed here; local time is UTC (as for Now); everything that
// reaches processes, threads, libraries, files, memory or message boxes is a
// stub that raises.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/debug_log.h"
#include "services/script/lib/bind.h"
#include "services/script/lib/sysutils_datetime.h"
#include "services/script/lib/units.h"

namespace pelk::scriptlib {
namespace {

using namespace bind;

// One Sleep waits at most this long; longer waits are cut short, and a script
// that sleeps in a loop still meets the call's time limit and abort.
constexpr std::chrono::milliseconds kMaxSleep{10'000};
// Sleep waits in slices of this length and checks the call's limits before each one, so a stop
// request or time limit ends a long wait within about 50 ms.
constexpr std::chrono::milliseconds kSleepSlice{50};

// FILETIME counts 100 ns since 1601-01-01, which is TDateTime -109205.
constexpr std::int64_t kFileTimeEpochDays = 109205;
// FILETIME ticks are 100 ns, so one millisecond is 10,000 ticks.
constexpr std::int64_t kTicksPerMs = 10'000;
// 86,400,000 ms per day times 10,000 gives 864,000,000,000 ticks per day; the product is formed in
// int64 and fits easily.
constexpr std::int64_t kTicksPerDay = 86'400'000 * kTicksPerMs;

// Splits 64-bit ticks into the two DWORD fields of TFileTime, low word first, each cast to uint32
// so it is stored as a non-negative Int; for example, ticks 0x100000002 become {2, 1}.
Value FileTime(std::uint64_t ticks) {
  return Record({Value::Int(static_cast<std::uint32_t>(ticks)), Value::Int(static_cast<std::uint32_t>(ticks >> 32))});
}

// Rebuilds the 64-bit tick count from the record's two fields. Each field is narrowed to uint32
// first, so a field holding -1 reads as 0xFFFFFFFF instead of sign-extending into the high word.
std::uint64_t Ticks(const Value& fileTime) {
  return static_cast<std::uint32_t>(FieldInt(fileTime, 0)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(FieldInt(fileTime, 1))) << 32);
}

// TSystemTime fields: wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds.
bool SystemTimeToTicks(const Value& st, std::uint64_t& ticks) {
  // wDayOfWeek (field 2) is never read; the result depends only on date and time. Fields the
  // encoders reject make the conversion return false without touching ticks.
  double date = 0, time = 0;
  if (!TryEncodeDate(static_cast<int>(FieldInt(st, 0)), static_cast<int>(FieldInt(st, 1)),
                     static_cast<int>(FieldInt(st, 3)), date) ||
      !TryEncodeTime(static_cast<int>(FieldInt(st, 4)), static_cast<int>(FieldInt(st, 5)),
                     static_cast<int>(FieldInt(st, 6)), static_cast<int>(FieldInt(st, 7)), time))
    return false;
  // The cast drops any fraction of the date value, and adding the epoch offset turns TDateTime
  // days into days since the FILETIME epoch.
  const auto days = static_cast<std::int64_t>(date) + kFileTimeEpochDays;
  // Dates before the FILETIME epoch have no unsigned tick count, so they fail here.
  if (days < 0) return false;
  // The time is a fraction of a day: it is scaled to milliseconds, rounded, then scaled to ticks.
  // Day 1 at time 0.5 gives 864e9 + 43,200,000 × 10,000 = 1,296,000,000,000 ticks.
  ticks = static_cast<std::uint64_t>(days * kTicksPerDay + std::llround(time * 86'400'000.0) * kTicksPerMs);
  return true;
}

// Ticks below one millisecond are dropped by the integer division, so a round trip through
// TSystemTime loses them.
bool TicksToSystemTime(std::uint64_t ticks, Value& out) {
  const auto days = static_cast<std::int64_t>(ticks / kTicksPerDay);
  const auto ms = static_cast<std::int64_t>(ticks % kTicksPerDay) / kTicksPerMs;
  const double dt = static_cast<double>(days - kFileTimeEpochDays);
  // Tick counts whose day lies past kMaxDateTime return false rather than being decoded.
  if (dt > kMaxDateTime) return false;
  int y = 0, m = 0, d = 0;
  DecodeDate(dt, y, m, d);
  // The milliseconds within the day are split arithmetically: 45,296,789 ms gives hour 12, minute
  // 34, second 56 and 789 ms. wDayOfWeek is DayOfWeek's result lowered by one.
  out = Record({Value::Int(y), Value::Int(m), Value::Int(DayOfWeek(dt) - 1), Value::Int(d), Value::Int(ms / 3'600'000),
                Value::Int(ms / 60'000 % 60), Value::Int(ms / 1000 % 60), Value::Int(ms % 1000)});
  return true;
}

// The var parameter is written only on success, so a failed conversion returns False and leaves
// the caller's TFileTime as it was.
void SystemTimeToFileTime(const CallContext& c) {
  std::uint64_t ticks = 0;
  const bool ok = SystemTimeToTicks(c.Arg(0), ticks);
  if (ok) c.Arg(1) = FileTime(ticks);
  RetBool(c, ok);
}

// As above, lpSystemTime is assigned only when decoding succeeds.
void FileTimeToSystemTime(const CallContext& c) {
  Value st;
  const bool ok = TicksToSystemTime(Ticks(c.Arg(0)), st);
  if (ok) c.Arg(1) = st;
  RetBool(c, ok);
}

// Local time is UTC here, so these two copy.
void CopyFileTime(const CallContext& c) {
  // Passing the value through Ticks and FileTime builds a new record and brings both fields into
  // the uint32 range. The result is always True.
  c.Arg(1) = FileTime(Ticks(c.Arg(0)));
  RetBool(c, true);
}

void CompareFileTime(const CallContext& c) {
  const auto a = Ticks(c.Arg(0)), b = Ticks(c.Arg(1));
  // The full unsigned 64-bit values are compared, so the high word decides first: {0xFFFFFFFF, 0}
  // is less than {0, 1}.
  RetInt(c, a < b ? -1 : (a > b ? 1 : 0));
}

// DOS date: bits 9-15 year since 1980, 5-8 month, 0-4 day; time: bits 11-15
// hour, 5-10 minute, 0-4 seconds / 2.
void FileTimeToDosDateTime(const CallContext& c) {
  Value st;
  // The DOS year field has 7 bits, which covers 1980 to 1980 + 127 = 2107. Years outside that
  // range, or ticks that do not decode, return False and leave both out parameters unchanged.
  if (!TicksToSystemTime(Ticks(c.Arg(0)), st) || FieldInt(st, 0) < 1980 || FieldInt(st, 0) > 2107) {
    RetBool(c, false);
    return;
  }
  // The packing relies on the field positions of TSystemTime: 0 is the year, 1 the month and 3 the
  // day.
  c.Arg(1) = Value::Int(((FieldInt(st, 0) - 1980) << 9) | (FieldInt(st, 1) << 5) | FieldInt(st, 3));
  // Seconds are stored halved, so odd seconds and the milliseconds are lost. For example, 13:45:30
  // packs to 26,624 | 1,440 | 15 = 28,079.
  c.Arg(2) = Value::Int((FieldInt(st, 4) << 11) | (FieldInt(st, 5) << 5) | (FieldInt(st, 6) / 2));
  RetBool(c, true);
}

void DosDateTimeToFileTime(const CallContext& c) {
  // Only the low 16 bits of each argument are used, as for a Word.
  const auto date = static_cast<std::uint16_t>(c.Int(0)), time = static_cast<std::uint16_t>(c.Int(1));
  // Unpacks the bit fields into a TSystemTime, with wDayOfWeek and wMilliseconds set to 0 and
  // seconds doubled. Field values the encoders reject make the call return False without writing
  // lpFileTime.
  const Value st = Record({Value::Int((date >> 9) + 1980), Value::Int((date >> 5) & 15), Value::Int(0),
                          Value::Int(date & 31), Value::Int(time >> 11), Value::Int((time >> 5) & 63),
                          Value::Int((time & 31) * 2), Value::Int(0)});
  std::uint64_t ticks = 0;
  const bool ok = SystemTimeToTicks(st, ticks);
  if (ok) c.Arg(2) = FileTime(ticks);
  RetBool(c, ok);
}

void Sleep(const CallContext& c) {
  // Masking with 0xFFFFFFFF reads the argument as a DWORD, so -1 becomes 4,294,967,295 ms, which
  // the clamp then cuts to kMaxSleep.
  const auto want = std::chrono::milliseconds(std::clamp<std::int64_t>(c.Int(0) & 0xFFFFFFFF, 0, kMaxSleep.count()));
  // The deadline is fixed once, so the time spent in CheckLimits and the scheduler's lateness
  // count toward the wait rather than extending it.
  const auto until = std::chrono::steady_clock::now() + want;
  // A request of 0 ms ends the loop at once, without a limits check.
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    // Raises when the call is stopped or past its time limit, which ends the wait early.
    c.CheckLimits();
    // The last slice is shortened to the time remaining, so the wait does not overshoot by up to a
    // whole slice.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSleepSlice, until - now));
  }
}

void GetTickCount(const CallContext& c) {
  // steady_clock's epoch is not fixed, so only the difference between two readings means anything.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  // Truncating to uint32 makes the count wrap every 2^32 ms, about 49.7 days, like a DWORD tick
  // count; compare readings by subtraction.
  RetInt(c, static_cast<std::uint32_t>(ms.count()));
}

// Rows without a function are stubs that raise when called; they stay declared so scripts that
// name them still compile. Beep returns True and does nothing else, and SetLastError discards its
// argument.
constexpr RoutineRow kRoutines[] = {
    {"function MessageBox(hWnd: HWND; lpText, lpCaption: PChar; uType: UINT): Integer;"},
    {"function GetCurrentProcess: THandle;"},
    {"function GetCurrentProcessId: DWORD;"},
    {"procedure ExitProcess(uExitCode: UINT);"},
    {"function TerminateProcess(hProcess: THandle; uExitCode: UINT): BOOL;"},
    {"function GetExitCodeProcess(hProcess: THandle; var lpExitCode: DWORD): BOOL;"},
    {"function GetEnvironmentStrings: PChar;"},
    {"function GetCurrentThread: THandle;"},
    {"function GetCurrentThreadId: DWORD;"},
    {"function SetThreadPriority(hThread: THandle; nPriority: Integer): BOOL;"},
    {"function GetThreadPriority(hThread: THandle): Integer;"},
    {"procedure ExitThread(dwExitCode: DWORD);"},
    {"function TerminateThread(hThread: THandle; dwExitCode: DWORD): BOOL;"},
    {"function GetExitCodeThread(hThread: THandle; var lpExitCode: DWORD): BOOL;"},
    // No API call here ever fails, and a value kept for the next call would be
    // state shared between calls: the last error is always 0.
    {"function GetLastError: DWORD;", [](const CallContext& c) { RetInt(c, 0); }},
    {"procedure SetLastError(dwErrCode: DWORD);", [](const CallContext&) {}},
    {"function SuspendThread(hThread: THandle): DWORD;"},
    {"function ResumeThread(hThread: THandle): DWORD;"},
    {"procedure Sleep(dwMilliseconds: DWORD);", Sleep},
    {"function Beep(dwFreq, dwDuration: DWORD): BOOL;", [](const CallContext& c) { RetBool(c, true); }},
    {"function SystemTimeToFileTime(const lpSystemTime: TSystemTime; var lpFileTime: TFileTime): BOOL;",
     SystemTimeToFileTime},
    {"function FileTimeToLocalFileTime(const lpFileTime: TFileTime; var lpLocalFileTime: TFileTime): BOOL;",
     CopyFileTime},
    {"function LocalFileTimeToFileTime(const lpLocalFileTime: TFileTime; var lpFileTime: TFileTime): BOOL;",
     CopyFileTime},
    {"function FileTimeToSystemTime(const lpFileTime: TFileTime; var lpSystemTime: TSystemTime): BOOL;",
     FileTimeToSystemTime},
    {"function CompareFileTime(const lpFileTime1, lpFileTime2: TFileTime): LongInt;", CompareFileTime},
    {"function FileTimeToDosDateTime(const lpFileTime: TFileTime; var lpFatDate, lpFatTime: Word): BOOL;",
     FileTimeToDosDateTime},
    {"function DosDateTimeToFileTime(wFatDate, wFatTime: Word; var lpFileTime: TFileTime): BOOL;",
     DosDateTimeToFileTime},
    {"function GetTickCount: DWORD;", GetTickCount},
    {"function GetModuleFileName(hModule: HINST; lpFilename: PChar; nSize: DWORD): DWORD;"},
    {"function GetModuleHandle(lpModuleName: PChar): HMODULE;"},
    {"function LoadLibrary(lpLibFileName: PChar): HMODULE;"},
    {"function FreeLibrary(hLibModule: HMODULE): BOOL;"},
    {"function GetProcAddress(hModule: HMODULE; lpProcName: PChar): Pointer;"},
    {"function GetCommandLine: PChar;"},
    // Goes to our own debug log, which is local and off unless asked for.
    {"procedure OutputDebugString(lpOutputString: PChar);",
     [](const CallContext& c) { DebugLogFmt("Script: {}", PChar(c, 0)); }},
    {"function CopyFile(lpExistingFileName, lpNewFileName: PChar; bFailIfExists: BOOL): BOOL;"},
    {"function MoveFile(lpExistingFileName, lpNewFileName: PChar): BOOL;"},
    {"procedure MoveMemory(Destination: Pointer; Source: Pointer; Length: DWORD);"},
    {"procedure CopyMemory(Destination: Pointer; Source: Pointer; Length: DWORD);"},
    {"procedure FillMemory(Destination: Pointer; Length: DWORD; Fill: Byte);"},
    {"procedure ZeroMemory(Destination: Pointer; Length: DWORD);"},
};

}  // namespace

// The declarations text is parsed as the unit's interface. FieldInt reads the TFileTime and
// TSystemTime fields by position, so reordering their fields here would break every conversion
// routine above. The unit declares no classes.
const script::UnitTable kWindowsUnit = {
    "Windows",
    R"(type
  WCHAR = WideChar;
  DWORD = LongWord;
  BOOL = LongBool;
  UCHAR = Byte;
  SHORT = SmallInt;
  UINT = LongWord;
  ULONG = LongWord;
  LCID = DWORD;
  LANGID = Word;
  LONGLONG = Int64;
  TLargeInteger = Int64;
  HDC = LongWord;
  HFONT = LongWord;
  HICON = LongWord;
  HMENU = LongWord;
  HCURSOR = HICON;
  COLORREF = DWORD;
  TColorRef = DWORD;
  HWND = LongWord;
  WPARAM = LongInt;
  LPARAM = LongInt;
  LRESULT = LongInt;
  HKEY = LongWord;
  TPoint = record
    X, Y: LongInt;
  end;
  TSize = record
    cx, cy: LongInt;
  end;
  TRect = record
    Left, Top, Right, Bottom: LongInt;
  end;
  TSmallPoint = record
    x, y: SmallInt;
  end;
  TMsg = record
    hwnd: HWND;
    message: UINT;
    wParam: WPARAM;
    lParam: LPARAM;
    time: DWORD;
    pt: TPoint;
  end;
  MSG = TMsg;
  TFileTime = record
    dwLowDateTime, dwHighDateTime: DWORD;
  end;
  FILETIME = TFileTime;
  TSystemTime = record
    wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds: Word;
  end;
  SYSTEMTIME = TSystemTime;
  TWin32FindData = record
    dwFileAttributes: DWORD;
    ftCreationTime, ftLastAccessTime, ftLastWriteTime: TFileTime;
    nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1: DWORD;
    cFileName: array[0..259] of Char;
    cAlternateFileName: array[0..13] of Char;
  end;
  WIN32_FIND_DATA = TWin32FindData;
  TOwnerDrawStateE = (odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault, odHotLight,
    odInactive, odNoAccel, odNoFocusRect, odReserved1, odReserved2, odComboBoxEdit);
  TOwnerDrawState = set of TOwnerDrawStateE;
const
  MAX_PATH = 260;
  MINCHAR = 128;
  MAXCHAR = 127;
  MINSHORT = 32768;
  MAXSHORT = 32767;
  MININT = -2147483648;
  MINLONG = -2147483648;
  MAXINT = 2147483647;
  MAXLONG = 2147483647;
  MAXBYTE = 255;
  MAXWORD = 65535;
  MAXDWORD = 4294967295;
  INVALID_HANDLE_VALUE = 4294967295;
  INVALID_FILE_SIZE = 4294967295;
  FILE_BEGIN = 0;
  FILE_CURRENT = 1;
  FILE_END = 2;
  HKEY_CLASSES_ROOT = $80000000;
  HKEY_CURRENT_USER = $80000001;
  HKEY_LOCAL_MACHINE = $80000002;
  HKEY_USERS = $80000003;
  HKEY_PERFORMANCE_DATA = $80000004;
  HKEY_CURRENT_CONFIG = $80000005;
  HKEY_DYN_DATA = $80000006;
  MB_OK = $00000000;
  MB_OKCANCEL = $00000001;
  MB_ABORTRETRYIGNORE = $00000002;
  MB_YESNOCANCEL = $00000003;
  MB_YESNO = $00000004;
  MB_RETRYCANCEL = $00000005;
  MB_ICONHAND = $00000010;
  MB_ICONQUESTION = $00000020;
  MB_ICONEXCLAMATION = $00000030;
  MB_ICONASTERISK = $00000040;
  MB_USERICON = $00000080;
  MB_ICONWARNING = MB_ICONEXCLAMATION;
  MB_ICONERROR = MB_ICONHAND;
  MB_ICONINFORMATION = MB_ICONASTERISK;
  MB_ICONSTOP = MB_ICONHAND;
  MB_DEFBUTTON1 = $00000000;
  MB_DEFBUTTON2 = $00000100;
  MB_DEFBUTTON3 = $00000200;
  MB_DEFBUTTON4 = $00000300;
  MB_APPLMODAL = $00000000;
  MB_SYSTEMMODAL = $00001000;
  MB_TASKMODAL = $00002000;
  MB_HELP = $00004000;
  MB_NOFOCUS = $00008000;
  MB_SETFOREGROUND = $00010000;
  MB_DEFAULT_DESKTOP_ONLY = $00020000;
  MB_TOPMOST = $00040000;
  MB_RIGHT = $00080000;
  MB_RTLREADING = $00100000;
  MB_SERVICE_NOTIFICATION = $00200000;
  MB_TYPEMASK = $0000000F;
  MB_ICONMASK = $000000F0;
  MB_DEFMASK = $00000F00;
  MB_MODEMASK = $00003000;
  MB_MISCMASK = $0000C000;
  COLOR_SCROLLBAR = 0;
  COLOR_BACKGROUND = 1;
  COLOR_ACTIVECAPTION = 2;
  COLOR_INACTIVECAPTION = 3;
  COLOR_MENU = 4;
  COLOR_WINDOW = 5;
  COLOR_WINDOWFRAME = 6;
  COLOR_MENUTEXT = 7;
  COLOR_WINDOWTEXT = 8;
  COLOR_CAPTIONTEXT = 9;
  COLOR_ACTIVEBORDER = 10;
  COLOR_INACTIVEBORDER = 11;
  COLOR_APPWORKSPACE = 12;
  COLOR_HIGHLIGHT = 13;
  COLOR_HIGHLIGHTTEXT = 14;
  COLOR_BTNFACE = 15;
  COLOR_BTNSHADOW = 16;
  COLOR_GRAYTEXT = 17;
  COLOR_BTNTEXT = 18;
  COLOR_INACTIVECAPTIONTEXT = 19;
  COLOR_BTNHIGHLIGHT = 20;
  COLOR_3DDKSHADOW = 21;
  COLOR_3DLIGHT = 22;
  COLOR_INFOTEXT = 23;
  COLOR_INFOBK = 24;
  COLOR_HOTLIGHT = 26;
  COLOR_GRADIENTACTIVECAPTION = 27;
  COLOR_GRADIENTINACTIVECAPTION = 28;
  COLOR_MENUHILIGHT = 29;
  COLOR_MENUBAR = 30;
  COLOR_ENDCOLORS = COLOR_MENUBAR;
  COLOR_DESKTOP = COLOR_BACKGROUND;
  COLOR_3DFACE = COLOR_BTNFACE;
  COLOR_3DSHADOW = COLOR_BTNSHADOW;
  COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT;
  COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT;
  COLOR_BTNHILIGHT = COLOR_BTNHIGHLIGHT;
)",
    kRoutines,
    {},
};

}  // namespace pelk::scriptlib
