// Classes unit: TStrings/TStringList over the StringList model, in-memory
// streams, and the declarations of the component framework. Files, handles,
// resources and component streaming are stubs that raise.
#include <algorithm>

#include "services/script/lib/bind.h"
#include "services/script/lib/classes_state.h"
#include "services/script/lib/units.h"

namespace pelk::scriptlib {
namespace {

using namespace bind;

// Backing state of every native stream here: `data` holds the bytes and `position` is a byte
// offset into them that may lie past the end of `data`.
class StreamState : public NativeObject {
 public:
  // The stream content; Size is its length, and a write past the end grows it.
  std::string data;
  // Byte offset of the next read or write; Seek and SetPosition keep it at zero or above, but it
  // may exceed data.size(), and a write there pads the gap with zero bytes.
  std::int64_t position = 0;
  // Reports capacity rather than size, so reserved but unused space is counted as well.
  std::size_t Bytes() const noexcept override { return data.capacity(); }
};

// Looks the list up again on every call instead of caching it, so code that runs after a script
// handler sees the list as it is now.
StringList& List(const CallContext& c) { return c.Self<StringsState>().list; }

// A sort counts its comparisons as steps, so the time limit and a stop
// request reach it while it runs.
StringList::Meter SortMeter(const CallContext& c) {
  // The lambda holds `c` by reference, so the meter is only valid while this call is running; it
  // turns each batch of comparisons into ticks.
  return [&c](std::uint64_t comparisons) { c.Tick(comparisons); };
}

// For routines that walk every line (finding, joining, comparing lists).
void ScanWork(const CallContext& c) { c.Work(List(c).Bytes()); }

// Inserting or deleting at `index` moves the lines behind it.
void ShiftWork(const CallContext& c, std::int64_t index) {
  // Counts the lines from `index` to the end, with a negative index treated as 0; for example, 10
  // lines and index 3 give 7 items of work, and an index at or past Count gives none.
  const std::int64_t behind = List(c).Count() - std::max<std::int64_t>(index, 0);
  // Work is charged as the size of the items moved, not the bytes of their text.
  if (behind > 0) c.Work(static_cast<std::size_t>(behind) * sizeof(StringList::Item));
}

// Calls OnChanging or OnChange when assigned and no update is open. The
// handler is script code: it may change or free the list, so callers fetch the
// list again after it rather than keep a reference across the call.
void Notify(const CallContext& c, script::Value StringsState::*event) {
  // An open BeginUpdate (updateCount above 0) silences both events until EndUpdate brings the
  // count back to zero.
  const auto& state = c.Self<StringsState>();
  if (state.updateCount > 0) return;
  // The handler is copied out of the state first, so the call does not read a field the handler
  // itself may overwrite.
  const script::Value handler = state.*event;
  // A Value with no procedure means the event is unassigned, and nothing is called; the list
  // object is passed as Sender.
  if (handler.proc() != nullptr) c.CallProc(handler, {c.SelfValue()});
}

// One change of the list as the script sees it: OnChanging, the change, OnChange.
template <typename Op>
void Change(const CallContext& c, Op op) {
  // OnChanging runs before `op`, so a handler can still inspect the list in its old state.
  Notify(c, &StringsState::onChanging);
  // `op` must fetch the list through List(c) itself, because the OnChanging handler may already
  // have changed it.
  op();
  Notify(c, &StringsState::onChange);
}

// The classic in-place quicksort over indexes, since the script's compare
// function reads the items by index from the live list. The scans stay inside
// [l, r] whatever the compare function answers, and the loop recurses into
// the smaller part only, so a hostile compare can neither step out of the
// list nor nest deeper than log2(n) levels.
void CustomQuickSort(const CallContext& c, const script::Value& compare, int l, int r) {
  // The script compare gets the list and two indexes; only the sign of its integer answer is used.
  const auto cmp = [&](int a, int b) {
    return c.CallProc(compare, {c.SelfValue(), Value::Int(a), Value::Int(b)}).AsInt();
  };
  while (l < r) {
    // The pivot is tracked as an index, not a copied value, because the compare function reads
    // items from the live list.
    int i = l, j = r, p = l + (r - l) / 2;
    do {
      while (i < r && cmp(i, p) < 0) ++i;
      while (j > l && cmp(j, p) > 0) --j;
      // When the scans have not crossed, the two items are swapped, or left in place when i equals
      // j, and both scans move inward.
      if (i <= j) {
        // Exchange goes through the live list; fetching it again keeps this step correct even
        // after compare callbacks.
        if (i != j) List(c).Exchange(i, j);
        // When a swap moves the pivot item, p follows it: with p == i == 3 and j == 7, the pivot
        // now sits at 7, so p becomes 7.
        if (p == i) p = j;
        else if (p == j) p = i;
        // Both bounds advance after a swap, so each pass of the do loop makes progress whatever
        // the compare function returns.
        ++i;
        --j;
      }
    } while (i <= j);
    // The smaller part is handled by recursion and the larger by the loop; for example, l=0, r=9,
    // j=2, i=4 gives parts of size 2 and 5, so [0,2] is recursed into and l becomes 4.
    if (j - l < r - i) {
      // A part of one item, or none, needs no call.
      if (l < j) CustomQuickSort(c, compare, l, j);
      l = i;
    } else {
      // This mirrors the branch above when the right part is the smaller one.
      if (i < r) CustomQuickSort(c, compare, i, r);
      r = j;
    }
  }
}

// Sorts the list with a script compare function, wrapped in one OnChanging/OnChange pair.
void CustomSort(const CallContext& c) {
  const script::Value compare = c.Arg(0);
  // Raise is expected not to return here; a nil routine is reported before the list is looked at.
  if (compare.proc() == nullptr) c.Raise("Access violation: the routine is nil");
  // A Sorted list keeps its own order, and lists with fewer than two items are left alone without
  // firing any event.
  if (List(c).Sorted() || List(c).Count() < 2) return;
  // Count is read inside the change, after OnChanging, so a handler that resized the list is taken
  // into account.
  Change(c, [&] { CustomQuickSort(c, compare, 0, List(c).Count() - 1); });
}

// Resolves argument `i` to its StringList; anything that StringListOf does not map to a list
// raises "Invalid string list".
StringList& ListArg(const CallContext& c, int i) {
  StringList* list = StringListOf(c.Arg(i));
  if (list == nullptr) c.Raise("Invalid string list");
  return *list;
}

// A nil object, a freed object, or an object whose native state is not a StreamState raises
// "Invalid stream".
StreamState& StreamArg(const CallContext& c, int i) {
  const script::ObjectBox* box = c.Arg(i).object();
  auto* state = box && !box->freed ? dynamic_cast<StreamState*>(box->obj.get()) : nullptr;
  if (state == nullptr) c.Raise("Invalid stream");
  return *state;
}

// Reads up to `count` bytes from the position on.
std::string StreamRead(StreamState& s, std::int64_t count) {
  // The work is done in signed 64-bit values, so negative positions or counts clamp to zero rather
  // than wrap.
  const auto size = static_cast<std::int64_t>(s.data.size());
  // A position past the end is clamped to the end, so a read there returns nothing.
  const auto start = std::clamp<std::int64_t>(s.position, 0, size);
  // Example: with size 10, position 7 and count 5, start is 7 and n is 3; a negative count gives n
  // = 0.
  const auto n = std::clamp<std::int64_t>(count, 0, size - start);
  // The position becomes start + n, so a read from a position past the end pulls the position back
  // to the end.
  s.position = start + n;
  return s.data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n));
}

// Writes `bytes` at the position, overwriting or extending the data, and leaves the position after
// them.
void StreamWrite(const CallContext& c, StreamState& s, std::string_view bytes) {
  const auto start = static_cast<std::size_t>(std::max<std::int64_t>(s.position, 0));
  // The size limit is checked before any memory is allocated, so an oversized write raises and
  // leaves the stream unchanged.
  c.CheckSize(start + bytes.size());
  // Growth zero-fills; for example, position 12 on 10 bytes with 3 bytes to write resizes to 15,
  // and bytes 10 and 11 become 0.
  if (s.data.size() < start + bytes.size()) s.data.resize(start + bytes.size());
  // Once resized, the range [start, start+len) exists, so replace overwrites exactly len bytes
  // without changing the size.
  s.data.replace(start, bytes.size(), bytes);
  s.position = static_cast<std::int64_t>(start + bytes.size());
}

// ---- TStrings / TStringList ---------------------------------------------------------

std::unique_ptr<NativeObject> MakeStrings() { return std::make_unique<StringsState>(); }

// Reads from the stream's current position to its end (count is the full size, clamped to what
// remains) and replaces the list's text with it.
void LoadFromStream(const CallContext& c) {
  StreamState& s = StreamArg(c, 0);
  // The stream is read before OnChanging fires, so its position has already advanced even if a
  // handler raises.
  std::string text = StreamRead(s, static_cast<std::int64_t>(s.data.size()));
  Change(c, [&] { List(c).SetText(text); });
}

// Writes the joined Text at the target stream's current position, not at its start; this fires no
// list events.
void SaveToStream(const CallContext& c) { StreamWrite(c, StreamArg(c, 0), List(c).Text()); }

// Zero or negative capacities skip the size check and are passed to SetCapacity unchanged.
void SetCapacity(const CallContext& c) {
  const std::int32_t n = Int32(c, 0);
  if (n > 0) c.CheckSize(static_cast<std::size_t>(n));
  List(c).SetCapacity(n);
}

// Each row pairs a Pascal declaration with its native handler; a row with only a declaration has
// no native body, and property rows name their read and write routines.
constexpr RoutineRow kStringsMembers[] = {
    {"function Add(const S: string): Integer;", [](const CallContext& c) { Change(c, [&] { RetInt(c, List(c).Add(c.Str(0))); }); }},
    {"function AddObject(const S: string; AObject: TObject): Integer;",
     [](const CallContext& c) { Change(c, [&] { RetInt(c, List(c).Add(c.Str(0), c.Arg(1))); }); }},
    {"procedure Append(const S: string);", [](const CallContext& c) { Change(c, [&] { List(c).Add(c.Str(0)); }); }},
    {"procedure AddStrings(Strings: TStrings);", [](const CallContext& c) {
       // Work is charged for the source's bytes before the change starts.
       c.Work(ListArg(c, 0).Bytes());
       // The source is looked up again inside the change, because OnChanging may have freed or
       // changed it.
       Change(c, [&] { List(c).AddStrings(ListArg(c, 0)); });
     }},
    {"procedure BeginUpdate;", [](const CallContext& c) {
       // Notify still sees updateCount at its old value here, so OnChanging fires only for the
       // outermost BeginUpdate.
       Notify(c, &StringsState::onChanging);
       // Nested BeginUpdate calls only raise the counter.
       ++c.Self<StringsState>().updateCount;
     }},
    {"procedure EndUpdate;",
     [](const CallContext& c) {
       // A matching EndUpdate brings the counter back down; OnChange fires once, when it reaches
       // zero.
       auto& s = c.Self<StringsState>();
       // An EndUpdate with no BeginUpdate open is ignored, so the counter never goes below zero.
       if (s.updateCount > 0 && --s.updateCount == 0) Notify(c, &StringsState::onChange);
     }},
    {"procedure Clear;", [](const CallContext& c) {
       // Clearing an empty list fires no events.
       if (List(c).Count() > 0) Change(c, [&] { List(c).Clear(); });
     }},
    {"procedure Delete(Index: Integer);", [](const CallContext& c) {
       // Work is estimated from the raw 64-bit index before Int32 conversion, and before any
       // handler runs.
       ShiftWork(c, c.Int(0));
       // The index is converted again inside the change because the handler may have altered the
       // list.
       Change(c, [&] { List(c).Delete(Int32(c, 0)); });
     }},
    {"function Equals(Strings: TStrings): Boolean;", [](const CallContext& c) {
       // Charged for this list's bytes whatever the outcome, even when the lists differ early.
       ScanWork(c);
       // Only the receiver's size is metered; the argument list is resolved after the charge.
       RetBool(c, List(c).Equals(ListArg(c, 0)));
     }},
    {"procedure Exchange(Index1, Index2: Integer);", [](const CallContext& c) { Change(c, [&] { List(c).Exchange(Int32(c, 0), Int32(c, 1)); }); }},
    {"function GetText: PChar;", [](const CallContext& c) { Ret(c, List(c).Text()); }},
    {"procedure SetText(Text: PChar);", [](const CallContext& c) { Change(c, [&] { List(c).SetText(PChar(c, 0)); }); }},
    {"function IndexOf(const S: string): Integer;", [](const CallContext& c) {
       // The charge is the whole list's size even if the match is the first line.
       ScanWork(c);
       RetInt(c, List(c).IndexOf(c.StrView(0)));
     }},
    {"function IndexOfName(const Name: string): Integer;",
     [](const CallContext& c) {
       // Name lookup walks the lines the same way IndexOf does, so it costs the same.
       ScanWork(c);
       RetInt(c, List(c).IndexOfName(c.StrView(0)));
     }},
    {"function IndexOfObject(AObject: TObject): Integer;",
     [](const CallContext& c) {
       // Charged by text size even though only the object slots are compared.
       ScanWork(c);
       RetInt(c, List(c).IndexOfObject(c.Arg(0)));
     }},
    {"procedure Insert(Index: Integer; const S: string);", [](const CallContext& c) {
       // Work is estimated from the raw 64-bit index before Int32 conversion, as in Delete.
       ShiftWork(c, c.Int(0));
       // The position and text are read again inside the change, after OnChanging.
       Change(c, [&] { List(c).Insert(Int32(c, 0), c.Str(1)); });
     }},
    {"procedure InsertObject(Index: Integer; const S: string; AObject: TObject);",
     [](const CallContext& c) { Change(c, [&] { List(c).Insert(Int32(c, 0), c.Str(1), c.Arg(2)); }); }},
    {"procedure LoadFromFile(const FileName: string);"},
    {"procedure LoadFromStream(Stream: TStream);", LoadFromStream},
    {"procedure Move(CurIndex, NewIndex: Integer);", [](const CallContext& c) { Change(c, [&] { List(c).Move(Int32(c, 0), Int32(c, 1)); }); }},
    {"procedure SaveToFile(const FileName: string);"},
    {"procedure SaveToStream(Stream: TStream);", SaveToStream},
    {"function GetCapacity: Integer;", [](const CallContext& c) { RetInt(c, List(c).Capacity()); }},
    {"procedure SetCapacity(NewCapacity: Integer);", SetCapacity},
    {"function GetCommaText: string;", [](const CallContext& c) { Ret(c, List(c).CommaText()); }},
    {"procedure SetCommaText(const Value: string);", [](const CallContext& c) { Change(c, [&] { List(c).SetCommaText(c.StrView(0)); }); }},
    {"function GetCount: Integer;", [](const CallContext& c) { RetInt(c, List(c).Count()); }},
    {"function GetName(Index: Integer): string;", [](const CallContext& c) { Ret(c, List(c).Name(Int32(c, 0))); }},
    {"function GetObject(Index: Integer): TObject;", [](const CallContext& c) { c.Return(List(c).GetObject(Int32(c, 0))); }},
    {"procedure PutObject(Index: Integer; AObject: TObject);",
     [](const CallContext& c) { Change(c, [&] { List(c).PutObject(Int32(c, 0), c.Arg(1)); }); }},
    {"function GetValue(const Name: string): string;", [](const CallContext& c) {
       // Finding the value scans the lines for the name.
       ScanWork(c);
       Ret(c, List(c).Value(c.StrView(0)));
     }},
    {"procedure SetValue(const Name, Value: string);",
     [](const CallContext& c) {
       // Work is charged once, outside the change, before OnChanging can run.
       ScanWork(c);
       Change(c, [&] { List(c).SetValue(c.StrView(0), c.StrView(1)); });
     }},
    {"function GetValueFromIndex(Index: Integer): string;",
     [](const CallContext& c) { Ret(c, List(c).ValueFromIndex(Int32(c, 0))); }},
    {"procedure SetValueFromIndex(Index: Integer; const Value: string);",
     [](const CallContext& c) { Change(c, [&] { List(c).SetValueFromIndex(Int32(c, 0), c.StrView(1)); }); }},
    {"function Get(Index: Integer): string;", [](const CallContext& c) { Ret(c, List(c).Get(Int32(c, 0))); }},
    {"procedure Put(Index: Integer; const S: string);", [](const CallContext& c) { Change(c, [&] { List(c).Put(Int32(c, 0), c.Str(1)); }); }},
    {"function GetTextStr: string;",
     [](const CallContext& c) {
       // Text is built first and then its size is checked, so an oversized join raises instead of
       // being returned; GetText returns without this check.
       std::string text = List(c).Text();
       c.CheckSize(text.size());
       Ret(c, std::move(text));
     }},
    {"procedure SetTextStr(const Value: string);", [](const CallContext& c) { Change(c, [&] { List(c).SetText(c.StrView(0)); }); }},
    {"function GetStringsAdapter: IStringsAdapter;"},
    {"procedure SetStringsAdapter(const Value: IStringsAdapter);"},
    {"function GetDelimiter: Char;", [](const CallContext& c) { c.Return(Value::Char(static_cast<unsigned char>(List(c).Delimiter()))); }},
    {"procedure SetDelimiter(const Value: Char);", [](const CallContext& c) { List(c).SetDelimiter(Char(c, 0)); }},
    {"function GetDelimitedText: string;",
     [](const CallContext& c) {
       // Charged before the join, in proportion to the list's bytes.
       ScanWork(c);
       Ret(c, List(c).DelimitedText());
     }},
    {"procedure SetDelimitedText(const Value: string);",
     [](const CallContext& c) { Change(c, [&] { List(c).SetDelimitedText(c.StrView(0)); }); }},
    {"function GetQuoteChar: Char;", [](const CallContext& c) { c.Return(Value::Char(static_cast<unsigned char>(List(c).QuoteChar()))); }},
    {"procedure SetQuoteChar(const Value: Char);", [](const CallContext& c) { List(c).SetQuoteChar(Char(c, 0)); }},
    {"function GetStrictDelimiter: Boolean;", [](const CallContext& c) { RetBool(c, List(c).StrictDelimiter()); }},
    {"procedure SetStrictDelimiter(const Value: Boolean);", [](const CallContext& c) { List(c).SetStrictDelimiter(c.Bool(0)); }},
    {"function GetNameValueSeparator: Char;",
     [](const CallContext& c) { c.Return(Value::Char(static_cast<unsigned char>(List(c).NameValueSeparator()))); }},
    {"procedure SetNameValueSeparator(const Value: Char);",
     [](const CallContext& c) { List(c).SetNameValueSeparator(Char(c, 0)); }},
    {"property Capacity: Integer read GetCapacity write SetCapacity;"},
    {"property CommaText: string read GetCommaText write SetCommaText;"},
    {"property Count: Integer read GetCount;"},
    {"property Delimiter: Char read GetDelimiter write SetDelimiter;"},
    {"property DelimitedText: string read GetDelimitedText write SetDelimitedText;"},
    {"property QuoteChar: Char read GetQuoteChar write SetQuoteChar;"},
    {"property StrictDelimiter: Boolean read GetStrictDelimiter write SetStrictDelimiter;"},
    {"property NameValueSeparator: Char read GetNameValueSeparator write SetNameValueSeparator;"},
    {"property Names[Index: Integer]: string read GetName;"},
    {"property Objects[Index: Integer]: TObject read GetObject write PutObject;"},
    {"property Values[const Name: string]: string read GetValue write SetValue;"},
    {"property ValueFromIndex[Index: Integer]: string read GetValueFromIndex write SetValueFromIndex;"},
    {"property Strings[Index: Integer]: string read Get write Put; default;"},
    {"property Text: string read GetTextStr write SetTextStr;"},
    {"property StringsAdapter: IStringsAdapter read GetStringsAdapter write SetStringsAdapter;"},
};

// Members added by TStringList: sorting, duplicate handling and the change events.
constexpr RoutineRow kStringListMembers[] = {
    {"function Find(const S: string; var Index: Integer): Boolean;",
     [](const CallContext& c) {
       // The index is written back through the var parameter even when the string is not found.
       int index = 0;
       const bool found = List(c).Find(c.StrView(0), index);
       c.Arg(1) = Value::Int(index);
       // After a miss, the returned index is whatever StringList::Find left in it.
       RetBool(c, found);
     }},
    {"procedure Sort;", [](const CallContext& c) { Change(c, [&] { List(c).Sort(SortMeter(c)); }); }},
    {"procedure CustomSort(Compare: TStringListSortCompare);", CustomSort},
    {"function GetDuplicates: TDuplicates;", [](const CallContext& c) { RetInt(c, static_cast<int>(List(c).Duplicates())); }},
    {"procedure SetDuplicates(Value: TDuplicates);",
     [](const CallContext& c) {
       // The value is range-checked against the three TDuplicates members: dupIgnore 0, dupAccept
       // 1, dupError 2.
       const auto v = c.Int(0);
       if (v < 0 || v > 2) c.Raise("Invalid TDuplicates value");
       List(c).SetDuplicates(static_cast<Duplicates>(v));
     }},
    {"function GetSorted: Boolean;", [](const CallContext& c) { RetBool(c, List(c).Sorted()); }},
    {"procedure SetSorted(Value: Boolean);", [](const CallContext& c) {
       // Only switching an unsorted list to Sorted reorders it, metered and inside change events;
       // turning Sorted off, or setting true on a sorted list, just sets the flag without events.
       if (c.Bool(0) && !List(c).Sorted()) Change(c, [&] { List(c).SetSorted(true, SortMeter(c)); });
       else List(c).SetSorted(c.Bool(0));
     }},
    {"function GetOnChange: TNotifyEvent;", [](const CallContext& c) { c.Return(c.Self<StringsState>().onChange); }},
    {"procedure SetOnChange(Value: TNotifyEvent);", [](const CallContext& c) { c.Self<StringsState>().onChange = c.Arg(0); }},
    {"function GetOnChanging: TNotifyEvent;", [](const CallContext& c) { c.Return(c.Self<StringsState>().onChanging); }},
    {"procedure SetOnChanging(Value: TNotifyEvent);",
     [](const CallContext& c) { c.Self<StringsState>().onChanging = c.Arg(0); }},
    {"property Duplicates: TDuplicates read GetDuplicates write SetDuplicates;"},
    {"property Sorted: Boolean read GetSorted write SetSorted;"},
    {"property OnChange: TNotifyEvent read GetOnChange write SetOnChange;"},
    {"property OnChanging: TNotifyEvent read GetOnChanging write SetOnChanging;"},
};

// ---- Streams ------------------------------------------------------------------------

std::unique_ptr<NativeObject> MakeStream() { return std::make_unique<StreamState>(); }

// The receiver's stream state; used for the receiver, while StreamArg resolves arguments.
StreamState& Stream(const CallContext& c) { return c.Self<StreamState>(); }

// Moves the position relative to an origin and returns the new position.
void Seek(const CallContext& c) {
  StreamState& s = Stream(c);
  const std::int64_t offset = c.Int(0);
  std::int64_t base = 0;
  // Origins 0, 1 and 2 are the soFromBeginning, soFromCurrent and soFromEnd constants of the unit.
  switch (c.Int(1)) {
    case 0: base = 0; break;
    case 1: base = s.position; break;
    case 2: base = static_cast<std::int64_t>(s.data.size()); break;
    default: c.Raise("Invalid stream origin");
  }
  // The offset is clamped to ±2^53 and the result floored at 0; for example, size 10 with Seek(-3,
  // 2) gives 7, and Seek(-5, 0) gives 0.
  s.position = std::max<std::int64_t>(0, base + std::clamp<std::int64_t>(offset, -(1LL << 53), 1LL << 53));
  RetInt(c, s.position);
}

// Shared body of Read (exact false, returns the count) and ReadBuffer (exact true, raises on a
// short read).
void ReadInto(const CallContext& c, bool exact) {
  StreamState& s = Stream(c);
  const std::int64_t want = c.Int(1);
  // The read advances the position before the exact check, so a failing ReadBuffer still consumes
  // what was available.
  std::string bytes = StreamRead(s, want);
  // A negative Count is compared as 0, matching what StreamRead returns for it.
  if (exact && static_cast<std::int64_t>(bytes.size()) != std::max<std::int64_t>(want, 0)) c.Raise("Stream read error");
  const auto n = static_cast<std::int64_t>(bytes.size());
  // The bytes go back through the var Buffer argument.
  c.Arg(0) = Value::Str(std::move(bytes));
  if (!exact) RetInt(c, n);
}

// Shared body of Write (clamps Count) and WriteBuffer (raises unless 0 ≤ Count ≤ Buffer length).
void WriteFrom(const CallContext& c, bool exact) {
  const std::string_view buffer = c.StrView(0);
  const std::int64_t want = c.Int(1);
  if (exact && (want < 0 || static_cast<std::size_t>(want) > buffer.size())) c.Raise("Stream write error");
  // Example: Buffer "abc" with Count 5 writes 3 bytes and Write returns 3; a negative Count writes
  // nothing.
  const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(want, 0, static_cast<std::int64_t>(buffer.size())));
  // Only the first n bytes of Buffer are written, at the position.
  StreamWrite(c, Stream(c), buffer.substr(0, n));
  if (!exact) RetInt(c, static_cast<std::int64_t>(n));
}

// Negative sizes become 0; the size is checked against the limit before resizing.
void SetSize(const CallContext& c) {
  StreamState& s = Stream(c);
  const std::int64_t size = std::max<std::int64_t>(c.Int(0), 0);
  c.CheckSize(static_cast<std::size_t>(size));
  // Growing zero-fills the new bytes and shrinking drops the tail.
  s.data.resize(static_cast<std::size_t>(size));
  // A position beyond the new size is pulled back to it.
  s.position = std::min(s.position, size);
}

// Copies Count bytes from the source's position into this stream, and returns Count.
void CopyFrom(const CallContext& c) {
  StreamState& source = StreamArg(c, 0);
  std::int64_t count = c.Int(1);
  // Count 0 copies the whole source from its start, which resets the source position to 0.
  if (count == 0) {  // the whole source, from its start
    source.position = 0;
    count = static_cast<std::int64_t>(source.data.size());
  }
  // The bytes are copied out first, so copying from a stream into itself reads the old content.
  std::string bytes = StreamRead(source, count);
  // Fewer bytes than asked, including any negative Count, raise.
  if (static_cast<std::int64_t>(bytes.size()) != count) c.Raise("Stream read error");
  StreamWrite(c, Stream(c), bytes);
  RetInt(c, count);
}

// Members shared by every stream class; the rows with only a declaration cover component and
// resource streaming and have no native body.
constexpr RoutineRow kStreamMembers[] = {
    {"function Read(var Buffer: string; Count: LongInt): LongInt;", [](const CallContext& c) { ReadInto(c, false); }},
    {"function Write(const Buffer: string; Count: LongInt): LongInt;", [](const CallContext& c) { WriteFrom(c, false); }},
    {"function Seek(Offset: LongInt; Origin: Word): LongInt;", Seek},
    {"procedure ReadBuffer(var Buffer: string; Count: LongInt);", [](const CallContext& c) { ReadInto(c, true); }},
    {"procedure WriteBuffer(const Buffer: string; Count: LongInt);", [](const CallContext& c) { WriteFrom(c, true); }},
    {"function CopyFrom(Source: TStream; Count: Int64): Int64;", CopyFrom},
    // Component and resource streaming.
    {"function ReadComponent(Instance: TComponent): TComponent;"},
    {"function ReadComponentRes(Instance: TComponent): TComponent;"},
    {"procedure WriteComponent(Instance: TComponent);"},
    {"procedure WriteComponentRes(const ResName: string; Instance: TComponent);"},
    {"procedure WriteDescendent(Instance, Ancestor: TComponent);"},
    {"procedure WriteDescendentRes(const ResName: string; Instance, Ancestor: TComponent);"},
    {"procedure ReadResHeader;"},
    {"function GetPosition: Int64;", [](const CallContext& c) { RetInt(c, Stream(c).position); }},
    {"procedure SetPosition(const Pos: Int64);",
     [](const CallContext& c) { Stream(c).position = std::clamp<std::int64_t>(c.Int(0), 0, 1LL << 53); }},
    {"function GetSize: Int64;", [](const CallContext& c) { RetInt(c, static_cast<std::int64_t>(Stream(c).data.size())); }},
    {"procedure SetSize(NewSize: Int64);", SetSize},
    {"property Position: Int64 read GetPosition write SetPosition;"},
    {"property Size: Int64 read GetSize write SetSize;"},
};

// Constructors with parameters and no body are stubs the host refuses.
constexpr RoutineRow kHandleStreamMembers[] = {
    {"constructor Create(AHandle: Integer);"},
};
// Like THandleStream, this constructor has no body.
constexpr RoutineRow kFileStreamMembers[] = {
    {"constructor Create(const FileName: string; Mode: Word);"},
};
// This constructor has no body either.
constexpr RoutineRow kResourceStreamMembers[] = {
    {"constructor Create(Instance: THandle; const ResName: string; ResType: PChar);"},
};

// SaveToStream writes all of the data whatever this stream's position is, at the target's
// position.
constexpr RoutineRow kCustomMemoryStreamMembers[] = {
    {"procedure SaveToStream(Stream: TStream);",
     [](const CallContext& c) { StreamWrite(c, StreamArg(c, 0), Stream(c).data); }},
    {"procedure SaveToFile(const FileName: string);"},
};

// Members of TMemoryStream; LoadFromFile has no native body.
constexpr RoutineRow kMemoryStreamMembers[] = {
    {"procedure Clear;",
     [](const CallContext& c) {
       // Clear empties the data and rewinds; the position is reset as well, so a later write does
       // not start past the end.
       Stream(c).data.clear();
       Stream(c).position = 0;
     }},
    {"procedure LoadFromStream(Stream: TStream);",
     [](const CallContext& c) {
       // The whole source is taken whatever its position.
       StreamState& source = StreamArg(c, 0);
       std::string copy = source.data;  // the source may be this very stream
       // The source is left positioned at its end, as if it had been read through.
       source.position = static_cast<std::int64_t>(source.data.size());
       Stream(c).data = std::move(copy);
       // If the source is this stream, this runs after the line above, so the position ends at 0.
       Stream(c).position = 0;
     }},
    {"procedure LoadFromFile(const FileName: string);"},
};

// Create copies the string into the data and leaves the position at 0; ReadString and WriteString
// share the stream read and write paths.
constexpr RoutineRow kStringStreamMembers[] = {
    {"constructor Create(const AString: string);", [](const CallContext& c) { Stream(c).data = c.Str(0); }},
    {"function ReadString(Count: LongInt): string;", [](const CallContext& c) { Ret(c, StreamRead(Stream(c), c.Int(0))); }},
    {"procedure WriteString(const AString: string);", [](const CallContext& c) { StreamWrite(c, Stream(c), c.StrView(0)); }},
    {"function GetDataString: string;", [](const CallContext& c) { Ret(c, Stream(c).data); }},
    {"property DataString: string read GetDataString;"},
};

// ---- Routines -----------------------------------------------------------------------

// Items of Content split at Separators (and line breaks), leading WhiteSpace
// skipped; quoted parts may hold separators and keep their quotes.
void ExtractStrings(const CallContext& c) {
  // Separators and WhiteSpace arrive as bit sets indexed by byte value.
  const auto separators = SetBits(c, 0);
  const auto white = SetBits(c, 1);
  const std::string_view content = PChar(c, 2);
  // Strings may be nil; the items are then only counted.
  StringList* target = c.Arg(3).object() ? &ListArg(c, 3) : nullptr;
  // Reading past the end yields 0, so a NUL byte inside the content also ends the scan, as it
  // would for a PChar.
  auto at = [&](std::size_t i) -> unsigned char { return i < content.size() ? static_cast<unsigned char>(content[i]) : 0; };
  int count = 0;
  // Empty content returns 0 without touching the list.
  if (content.empty()) {
    RetInt(c, 0);
    return;
  }
  std::size_t tail = 0;
  unsigned char quote = 0;
  bool end = false;
  do {
    while (at(tail) != 0 && (white[at(tail)] || at(tail) == '\r' || at(tail) == '\n')) ++tail;
    const std::size_t head = tail;
    while (true) {
      // Outside quotes the scan stops at a separator, a line break or a quote; inside quotes it
      // stops only at the matching quote.
      while (at(tail) != 0 && (quote != 0 ? at(tail) != quote
                                          : !(separators[at(tail)] || at(tail) == '\r' || at(tail) == '\n' ||
                                              at(tail) == '\'' || at(tail) == '"')))
        ++tail;
      const unsigned char ch = at(tail);
      // A quote opens or closes quoting and the scan goes on, so the quotes stay part of the item;
      // the other quote character inside a quoted part is treated as plain text.
      if (ch == '\'' || ch == '"') {
        if (quote == ch)
          quote = 0;
        else if (quote == 0)
          quote = ch;
        ++tail;
      } else {
        break;
      }
    }
    // The end flag is set before `tail` steps over the separator.
    end = at(tail) == 0;
    // Empty items are dropped: "a,,b" with separator ',' gives "a" and "b" and returns 2; "a,
    // 'b,c'" with white ' ' gives "a" and "'b,c'".
    if (tail > head && at(head) != 0) {
      // Items are added straight to the StringList, so the target's OnChanging and OnChange do not
      // fire.
      if (target) target->Add(std::string(content.substr(head, tail - head)));
      ++count;
    }
    // Steps over the separator or line break that ended the item.
    ++tail;
  } while (!end);
  RetInt(c, count);
}

// Free routines of the unit; only ExtractStrings has a native body.
constexpr RoutineRow kRoutines[] = {
    {"function FindGlobalComponent(const Name: string): TComponent;"},
    {"function CollectionsEqual(C1, C2: TCollection): Boolean;"},
    {"procedure ObjectBinaryToText(Input, Output: TStream);"},
    {"procedure ObjectTextToBinary(Input, Output: TStream);"},
    {"procedure ObjectResourceToText(Input, Output: TStream);"},
    {"procedure ObjectTextToResource(Input, Output: TStream);"},
    {"function TestStreamFormat(Stream: TStream): TStreamOriginalFormat;"},
    {"function LineStart(Buffer, BufPos: PChar): PChar;"},
    {"function ExtractStrings(Separators, WhiteSpace: TSysCharSet; Content: PChar; Strings: TStrings): Integer;",
     ExtractStrings},
    {"procedure BinToHex(Buffer: PChar; Text: PChar; BufSize: Integer);"},
    {"function HexToBin(Text: PChar; Buffer: PChar; BufSize: Integer): Integer;"},
    {"function FindRootDesigner(Obj: TPersistent): IDesignerNotify;"},
};

// Each row gives class name, parent, native factory and members; only TStrings and TStream name a
// factory here.
constexpr script::ClassRow kClasses[] = {
    {"TList", "TObject", nullptr, {}},
    {"TInterfaceList", "TInterfacedObject", nullptr, {}},
    {"TBits", "TObject", nullptr, {}},
    {"TPersistent", "TObject", nullptr, {}},
    {"TCollectionItem", "TPersistent", nullptr, {}},
    {"TCollection", "TPersistent", nullptr, {}},
    {"TOwnedCollection", "TCollection", nullptr, {}},
    {"TStrings", "TPersistent", MakeStrings, kStringsMembers},
    {"TStringList", "TStrings", nullptr, kStringListMembers},
    {"TStream", "TObject", MakeStream, kStreamMembers},
    {"THandleStream", "TStream", nullptr, kHandleStreamMembers},
    {"TFileStream", "THandleStream", nullptr, kFileStreamMembers},
    {"TCustomMemoryStream", "TStream", nullptr, kCustomMemoryStreamMembers},
    {"TMemoryStream", "TCustomMemoryStream", nullptr, kMemoryStreamMembers},
    {"TStringStream", "TStream", nullptr, kStringStreamMembers},
    {"TResourceStream", "TCustomMemoryStream", nullptr, kResourceStreamMembers},
    {"TStreamAdapter", "TInterfacedObject", nullptr, {}},
    {"TFiler", "TObject", nullptr, {}},
    {"TReader", "TFiler", nullptr, {}},
    {"TWriter", "TFiler", nullptr, {}},
    {"TParser", "TObject", nullptr, {}},
    {"TComponent", "TPersistent", nullptr, {}},
    {"TBasicActionLink", "TObject", nullptr, {}},
    {"TBasicAction", "TComponent", nullptr, {}},
};

}  // namespace

// The Classes unit: its name, the Pascal text of its types and constants, then the routines and
// classes above.
const script::UnitTable kClassesUnit = {
    "Classes",
    R"(type
  TAlignment = (taLeftJustify, taRightJustify, taCenter);
  TLeftRight = taLeftJustify..taRightJustify;
  TBiDiMode = (bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly);
  TShiftStateE = (ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble);
  TShiftState = set of TShiftStateE;
  THelpContext = LongInt;
  TShortCut = Word;
  TNotifyEvent = procedure(Sender: TObject) of object;
  THelpEvent = function(Command: Word; Data: LongInt; var CallHelp: Boolean): Boolean of object;
  TGetStrProc = procedure(const S: string) of object;
  TDuplicates = (dupIgnore, dupAccept, dupError);
  TListNotification = (lnAdded, lnExtracted, lnDeleted);
  TStreamOwnership = (soReference, soOwned);
  TStreamOriginalFormat = (sofUnknown, sofBinary, sofText);
  TValueType = (vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue,
    vaBinary, vaSet, vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString, vaInt64,
    vaUTF8String);
  TFilerFlag = (ffInherited, ffChildPos, ffInline);
  TFilerFlags = set of TFilerFlag;
  TReaderProc = procedure(Reader: TReader) of object;
  TWriterProc = procedure(Writer: TWriter) of object;
  TStreamProc = procedure(Stream: TStream) of object;
  TFindMethodEvent = procedure(Reader: TReader; const MethodName: string; var Address: Pointer;
    var Error: Boolean) of object;
  TSetNameEvent = procedure(Reader: TReader; Component: TComponent; var Name: string) of object;
  TReferenceNameEvent = procedure(Reader: TReader; var Name: string) of object;
  TReadComponentsProc = procedure(Component: TComponent) of object;
  TReaderError = procedure(Reader: TReader; const Message: string; var Handled: Boolean) of object;
  TFindAncestorEvent = procedure(Writer: TWriter; Component: TComponent; const Name: string;
    var Ancestor, RootAncestor: TComponent) of object;
  TOperation = (opInsert, opRemove);
  TComponentStateE = (csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating,
    csFixups, csFreeNotification, csInline, csDesignInstance);
  TComponentState = set of TComponentStateE;
  TComponentStyleE = (csInheritable, csCheckPropAvail, csSubComponent, csTransient);
  TComponentStyle = set of TComponentStyleE;
  TGetChildProc = procedure(Child: TComponent) of object;
  TComponentName = string;
  TStringListSortCompare = function(List: TStringList; Index1, Index2: Integer): Integer;
  IInterfaceList = interface(IUnknown)
  end;
  IStringsAdapter = interface(IUnknown)
  end;
  IDesignerNotify = interface(IUnknown)
  end;
  IVCLComObject = interface(IUnknown)
  end;
const
  soFromBeginning = 0;
  soFromCurrent = 1;
  soFromEnd = 2;
  fmCreate = $FFFF;
  toEOF = #0;
  toSymbol = #1;
  toString = #2;
  toInteger = #3;
  toFloat = #4;
  toWString = #5;
  scShift = $2000;
  scCtrl = $4000;
  scAlt = $8000;
  scNone = 0;
)",
    kRoutines,
    kClasses,
};

}  // namespace pelk::scriptlib
