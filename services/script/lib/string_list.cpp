/*
 * Keeps a list of text/object items in a vector plus a running byte count of the text, which Bytes
 * reports; every change that adds, drops or replaces text adjusts textBytes_ along with items_, so
 * the two stay in step. While sorted_ is set, Add goes through InsertSorted, which places the line
 * with the binary search in Find and applies the duplicates policy, and Put, Insert and Move
 * refuse. The name/value and delimited-text routines work through Get, Add, Delete and
 * ReplaceLine. Text is matched without regard to case throughout, except in Equals.
 */
#include "services/script/lib/string_list.h"

#include <algorithm>

#include "services/script/lib/lib_error.h"
#include "services/script/lib/sysutils_strings.h"

namespace pelk::scriptlib {
namespace {

// Every byte from 0 to 32 counts; the unsigned cast keeps bytes above 127 from reading as negative
// and so as blank.
bool IsBlankOrControl(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }

// Empty both when the separator is missing and when the line starts with it: "a=b" gives "a", "ab"
// gives "".
std::string_view NamePart(std::string_view line, char separator) {
  const auto eq = line.find(separator);
  return eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
}

}  // namespace

void StringList::CheckIndex(int index) const {
  // On an empty list every index fails.
  if (index < 0 || index >= Count()) throw LibError("List index out of bounds (" + std::to_string(index) + ")");
}

void StringList::CheckUnsorted() const {
  if (sorted_) throw LibError("Operation not allowed on sorted list");
}

const std::string& StringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].text;
}

void StringList::Put(int index, std::string s) {
  // The sorted check comes first, so a sorted list reports that error even for a bad index.
  CheckUnsorted();
  CheckIndex(index);
  std::string& text = items_[static_cast<std::size_t>(index)].text;
  // The old size is part of textBytes_, so subtracting it first cannot wrap.
  textBytes_ = textBytes_ - text.size() + s.size();
  text = std::move(s);
}

const script::Value& StringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].object;
}

void StringList::PutObject(int index, script::Value object) {
  // Allowed on a sorted list, since objects play no part in the order.
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)].object = std::move(object);
}

int StringList::InsertSorted(std::string s, script::Value object) {
  int index = 0;
  // Find leaves index at the first equal line, or where the text would go.
  if (Find(s, index)) {
    // Ignore keeps the line already there and drops the new text and object, returning the old
    // line's index.
    if (duplicates_ == Duplicates::Ignore) return index;
    if (duplicates_ == Duplicates::Error) throw LibError("String list does not allow duplicates");
    // Accepted duplicates go after their equals, keeping the order of adding.
    while (index < Count() && AnsiSameText(items_[static_cast<std::size_t>(index)].text, s)) ++index;
  }
  textBytes_ += s.size();
  items_.insert(items_.begin() + index, Item{std::move(s), std::move(object)});
  return index;
}

int StringList::Add(std::string s, script::Value object) {
  // Returns the sorted position, which under Ignore may be an existing line's.
  if (sorted_) return InsertSorted(std::move(s), std::move(object));
  textBytes_ += s.size();
  items_.push_back(Item{std::move(s), std::move(object)});
  return Count() - 1;
}

void StringList::Insert(int index, std::string s, script::Value object) {
  CheckUnsorted();
  // Count() itself is allowed here and appends.
  if (index < 0 || index > Count()) throw LibError("List index out of bounds (" + std::to_string(index) + ")");
  textBytes_ += s.size();
  items_.insert(items_.begin() + index, Item{std::move(s), std::move(object)});
}

void StringList::Delete(int index) {
  CheckIndex(index);
  textBytes_ -= items_[static_cast<std::size_t>(index)].text.size();
  items_.erase(items_.begin() + index);
}

void StringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
}

void StringList::Move(int from, int to) {
  CheckUnsorted();
  // Checked before the indexes, so Move(i, i) succeeds even for a bad i.
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  Item item = std::move(items_[static_cast<std::size_t>(from)]);
  // After the erase, `to` (at most Count()-1 before it) is still a valid insert position:
  // ["a","b","c"] with Move(0, 2) gives ["b","c","a"].
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(item));
}

void StringList::AddStrings(const StringList& other) {
  // Adding a list to itself would push into the vector being iterated, so the lines are copied
  // first and only the original ones are added.
  if (&other == this) {
    const StringList copy = other;
    AddStrings(copy);
    return;
  }
  for (const Item& item : other.items_) Add(item.text, item.object);
}

// Compares text only, with case; objects and settings are ignored.
bool StringList::Equals(const StringList& other) const noexcept {
  if (other.items_.size() != items_.size()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].text != other.items_[i].text) return false;
  return true;
}

int StringList::IndexOf(std::string_view s) const {
  // Binary search is valid only while the order holds, which sorted_ guarantees.
  if (sorted_) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i].text, s)) return static_cast<int>(i);
  return -1;
}

int StringList::IndexOfName(std::string_view name) const {
  // A linear scan even on a sorted list; lines without the separator never match.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto eq = items_[i].text.find(nameValueSeparator_);
    if (eq != std::string::npos && AnsiSameText(std::string_view(items_[i].text).substr(0, eq), name))
      return static_cast<int>(i);
  }
  return -1;
}

int StringList::IndexOfObject(const script::Value& object) const noexcept {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].object.type() == object.type() && items_[i].object.heap() == object.heap()) return static_cast<int>(i);
  return -1;
}

bool StringList::Find(std::string_view s, int& index) const {
  // Needs items_ ordered by AnsiCompareText; lower_bound yields the first item not less than `s`.
  const auto it = std::lower_bound(items_.begin(), items_.end(), s,
                                   [](const Item& item, std::string_view key) { return AnsiCompareText(item.text, key) < 0; });
  index = static_cast<int>(it - items_.begin());
  return it != items_.end() && AnsiCompareText(it->text, s) == 0;
}

std::string StringList::Name(int index) const { return std::string(NamePart(Get(index), nameValueSeparator_)); }

std::string StringList::ValueFromIndex(int index) const {
  const std::string& line = Get(index);
  const auto eq = line.find(nameValueSeparator_);
  // Everything after the first separator: "a=b=c" gives "b=c".
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

void StringList::SetValueFromIndex(int index, std::string_view value) {
  // As in SetValue, an empty value removes the line; Delete does the index check.
  if (value.empty()) {
    Delete(index);
    return;
  }
  CheckIndex(index);
  // A line without the separator has an empty name, so "ab" set to "x" becomes "=x".
  ReplaceLine(index, std::string(NamePart(items_[static_cast<std::size_t>(index)].text, nameValueSeparator_)) +
                         nameValueSeparator_ + std::string(value));
}

// A sorted list takes the new line at its sorted place.
void StringList::ReplaceLine(int index, std::string line) {
  if (!sorted_) {
    std::string& text = items_[static_cast<std::size_t>(index)].text;
    textBytes_ = textBytes_ - text.size() + line.size();
    text = std::move(line);
    return;
  }
  // The object is moved out before Delete so it goes back in with the new text, which then meets
  // the duplicates policy like any sorted Add.
  script::Value object = std::move(items_[static_cast<std::size_t>(index)].object);
  Delete(index);
  InsertSorted(std::move(line), std::move(object));
}

std::string StringList::Value(std::string_view name) const {
  const int i = IndexOfName(name);
  // A missing name and an empty value both give "".
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void StringList::SetValue(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = std::string(name) + nameValueSeparator_ + std::string(value);
  if (i < 0) {
    Add(std::move(line));
  } else {
    ReplaceLine(i, std::move(line));
  }
}

std::string StringList::Text() const {
  std::string out;
  // The last line is followed by CR LF too; an empty list gives "".
  for (const Item& item : items_) out.append(item.text).append("\r\n");
  return out;
}

void StringList::SetText(std::string_view text) {
  Clear();
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    // Add keeps a sorted list in order, so lines may not stay in text order.
    Add(std::string(text.substr(start, end - start)));
    start = end;
    // CR LF is one break, but LF CR or CR CR is two: "a\r\r" gives "a" and "". A final break adds
    // no empty line.
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
}

std::string StringList::CommaText() const { return DelimitedText(',', '"'); }

void StringList::SetCommaText(std::string_view text) { SetDelimitedText(text, ',', '"'); }

std::string StringList::DelimitedText(char delimiter, char quote) const {
  // Otherwise the result would be "", the same as for an empty list; two quotes read back as one
  // empty item.
  if (items_.size() == 1 && items_[0].text.empty()) return std::string(2, quote);
  // With ',' and '"', "a b" is quoted unless the delimiter is strict, while "ab" is not.
  const auto needsQuotes = [&](char c) { return c == quote || c == delimiter || (!strictDelimiter_ && IsBlankOrControl(c)); };
  std::string out;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += delimiter;
    const std::string& s = items_[i].text;
    out += std::any_of(s.begin(), s.end(), needsQuotes) ? AnsiQuotedStr(s, quote) : s;
  }
  return out;
}

void StringList::SetDelimitedText(std::string_view text, char delimiter, char quote) {
  // A NUL ends the text, as it ends the classic character-pointer scan.
  text = text.substr(0, text.find('\0'));
  Clear();
  // Strict: only the delimiter splits, and blanks are part of the items.
  const bool strict = strictDelimiter_;
  auto isSpace = [&](char c) { return !strict && c != '\0' && IsBlankOrControl(c); };
  auto endsItem = [&](char c) { return c == delimiter || (!strict && IsBlankOrControl(c)); };
  std::size_t p = 0;
  while (p < text.size() && isSpace(text[p])) ++p;
  while (p < text.size()) {
    if (text[p] == quote) {
      // The extractor takes a copy of the rest and consumes from it; p advances by how much the
      // copy shrank.
      std::string rest(text.substr(p));
      const auto before = rest.size();
      Add(AnsiExtractQuotedStr(rest, quote));
      p += before - rest.size();
    } else {
      const auto start = p;
      while (p < text.size() && !endsItem(text[p])) ++p;
      Add(std::string(text.substr(start, p - start)));
    }
    while (p < text.size() && isSpace(text[p])) ++p;
    // E.g. "a,,b" gives "a", "", "b", since an item ends at once on a delimiter; with blank
    // splitting, "a b" gives "a" and "b".
    if (p < text.size() && text[p] == delimiter) {
      // "a," gives "a" and "": a delimiter at the very end adds the empty item no later pass
      // would.
      if (p + 1 == text.size()) Add(std::string());
      do {
        ++p;
      } while (p < text.size() && isSpace(text[p]));
    }
  }
}

void StringList::Sort(const Meter& meter) {
  std::uint64_t count = 0;
  std::stable_sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
    // True on the 256th, 512th and later comparisons, so the meter gets 256 each time, not a
    // running total.
    if (meter && (++count & 255) == 0) meter(256);
    return AnsiCompareText(a.text, b.text) < 0;
  });
}

void StringList::SetSorted(bool sorted, const Meter& meter) {
  // Sorts only when turning on; sorted_ is set after Sort, so a throwing meter leaves the list
  // marked unsorted. Turning off keeps the current order.
  if (sorted && !sorted_) Sort(meter);
  sorted_ = sorted;
}

void StringList::SetCapacity(int capacity) {
  // Values at or below the count are ignored; the list never shrinks here.
  if (capacity > Count()) items_.reserve(static_cast<std::size_t>(capacity));
}

}  // namespace pelk::scriptlib
