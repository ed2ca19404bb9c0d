// System unit: base types, TObject and TInterfacedObject, and the few System
// routines that are not part of the language itself.
#include <random>

#include "core/codepage.h"
#include "services/script/lib/bind.h"
#include "services/script/lib/units.h"

namespace pelk::scriptlib {
namespace {

using namespace bind;

std::mt19937& Rng() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return rng;
}

constexpr RoutineRow kObjectMembers[] = {
    // The host runs Create, Free and ClassName itself.
    {"constructor Create;"},
    {"procedure Free;"},
    {"function ClassName: string;"},
    // Class metadata and addresses of code and fields are raw memory.
    {"function ClassNameIs(const Name: string): Boolean;"},
    {"function ClassInfo: Pointer;"},
    {"function InstanceSize: LongInt;"},
    {"function MethodAddress(const Name: ShortString): Pointer;"},
    {"function MethodName(Address: Pointer): ShortString;"},
    {"function FieldAddress(const Name: ShortString): Pointer;"},
};

constexpr RoutineRow kInterfacedMembers[] = {
    // RefCount counts interface references, and scripts hold objects only by
    // class references, so the count stays 0 as for a freshly created object.
    {"function GetRefCount: Integer;", [](const CallContext& c) { RetInt(c, 0); }},
    {"property RefCount: Integer read GetRefCount;"},
};

std::unique_ptr<NativeObject> MakeObject() { return std::make_unique<NativeObject>(); }

constexpr script::ClassRow kClasses[] = {
    {"TObject", "", MakeObject, kObjectMembers},
    {"TInterfacedObject", "TObject", nullptr, kInterfacedMembers},
};

constexpr RoutineRow kRoutines[] = {
    // Raw memory access.
    {"function _PChar(Value: Pointer): PChar;"},
    {"function _Pointer(Value: LongWord): Pointer;"},
    {"function _TObject(Value: Pointer): TObject;"},
    {"function _GetChar(Address: Pointer): Char;"},
    {"procedure _SetChar(Address: Pointer; Value: Char);"},
    {"function _GetByte(Address: Pointer): Byte;"},
    {"procedure _SetByte(Address: Pointer; Value: Byte);"},
    {"function _GetWord(Address: Pointer): Word;"},
    {"procedure _SetWord(Address: Pointer; Value: Word);"},
    {"function _GetInteger(Address: Pointer): Integer;"},
    {"procedure _SetInteger(Address: Pointer; Value: Integer);"},
    {"function _GetSingle(Address: Pointer): Single;"},
    {"procedure _SetSingle(Address: Pointer; Value: Single);"},
    {"function _GetDouble(Address: Pointer): Double;"},
    {"procedure _SetDouble(Address: Pointer; Value: Double);"},
    {"function GetMemory(Size: Integer): Pointer;"},
    {"function FreeMemory(P: Pointer): Integer;"},
    {"function ReallocMemory(P: Pointer; Size: Integer): Pointer;"},
    {"procedure GetMem(var P: Pointer; Size: Integer);"},
    {"procedure FreeMem(P: Pointer);"},
    // The working folder and the process command line.
    {"procedure ChDir(const S: string);"},
    {"procedure MkDir(const S: string);"},
    {"procedure RmDir(const S: string);"},
    {"function ParamStr(Index: Integer): string;"},
    // A script sees no command line of its own.
    {"function ParamCount: Integer;", [](const CallContext& c) { RetInt(c, 0); }},
    {"procedure Randomize;", [](const CallContext&) { Rng().seed(std::random_device{}()); }},
    {"function Random(Range: Integer): Integer;",
     [](const CallContext& c) {
       const std::int32_t range = Int32(c, 0);
       RetInt(c, range <= 0 ? 0 : std::uniform_int_distribution<std::int32_t>(0, range - 1)(Rng()));
     }},
    {"function UpCase(Ch: Char): Char;",
     [](const CallContext& c) {
       const unsigned char ch = c.Arg(0).AsChar();
       c.Return(Value::Char(ch >= 'a' && ch <= 'z' ? static_cast<unsigned char>(ch - 32) : ch));
     }},
    // Script strings are 8-bit text, so "UTF-8" strings hold the UTF-8 bytes.
    {"function UTF8Encode(const S: WideString): UTF8String;",
     [](const CallContext& c) { Ret(c, Cp1252ToUtf8(c.StrView(0))); }},
    {"function UTF8Decode(const S: UTF8String): WideString;",
     [](const CallContext& c) { Ret(c, Utf8ToCp1252(c.StrView(0))); }},
    {"function AnsiToUtf8(const S: string): UTF8String;",
     [](const CallContext& c) { Ret(c, Cp1252ToUtf8(c.StrView(0))); }},
    {"function Utf8ToAnsi(const S: UTF8String): string;",
     [](const CallContext& c) { Ret(c, Utf8ToCp1252(c.StrView(0))); }},
};

}  // namespace

const script::UnitTable kSystemUnit = {
    "System",
    R"(type
  HRESULT = LongInt;
  TMethod = record
    Code, Data: Pointer;
  end;
  TGUID = record
    D1: LongWord;
    D2, D3: Word;
    D4: array[0..7] of Byte;
  end;
  UCS2Char = WideChar;
  UCS4Char = LongWord;
  UTF8String = AnsiString;
  TDateTime = Double;
  THandle = LongWord;
  HINST = THandle;
  HMODULE = HINST;
  HGLOBAL = THandle;
const
  S_OK = 0;
  S_FALSE = 1;
  E_NOINTERFACE = HRESULT($80004002);
  E_UNEXPECTED = HRESULT($8000FFFF);
  E_NOTIMPL = HRESULT($80004001);
)",
    kRoutines,
    kClasses,
};

}  // namespace pelk::scriptlib
