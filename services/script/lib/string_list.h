#pragma once
// The model behind the script classes TStrings and TStringList.
//
// Like the classic class, it finds and sorts without regard to letter case
// (AnsiCompareText). Sort is stable: lines that compare equal keep their order,
// so the same list always sorts the same way (the classic quicksort does not
// promise that). A sorted list keeps its order on Add and refuses Insert and
// assignment by index.
//
// One instance belongs to one script call on one thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/script/native.h"

namespace pelk::scriptlib {

enum class Duplicates : std::uint8_t { Ignore, Accept, Error };  // TDuplicates order

class StringList {
 public:
  struct Item {
    std::string text;
    script::Value object;  // nil unless set
  };

  int Count() const noexcept { return static_cast<int>(items_.size()); }
  const std::string& Get(int index) const;
  void Put(int index, std::string s);
  const script::Value& GetObject(int index) const;
  void PutObject(int index, script::Value object);

  int Add(std::string s, script::Value object = script::Value::Nil());
  void Insert(int index, std::string s, script::Value object = script::Value::Nil());
  void Delete(int index);
  void Exchange(int a, int b);
  void Move(int from, int to);
  void Clear() noexcept {
    items_.clear();
    textBytes_ = 0;
  }
  void AddStrings(const StringList& other);
  bool Equals(const StringList& other) const noexcept;

  int IndexOf(std::string_view s) const;
  int IndexOfName(std::string_view name) const;
  int IndexOfObject(const script::Value& object) const noexcept;
  // Binary search of a sorted list: true when found; `index` is the first match
  // or where the text would go.
  bool Find(std::string_view s, int& index) const;

  // "name=value" lines.
  std::string Name(int index) const;
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, std::string_view value);
  std::string Value(std::string_view name) const;
  // An empty value removes the line; a new name is added at the end (at its
  // place in a sorted list, where a changed line also moves to its place).
  void SetValue(std::string_view name, std::string_view value);

  // Lines each followed by CR LF; the setter splits at CR LF, CR or LF.
  std::string Text() const;
  void SetText(std::string_view text);
  // Lines joined with the delimiter; one holding the delimiter or the quote
  // (or, unless the delimiter is strict, a blank or a control character) is
  // quoted (inner quotes doubled). A list of one empty line gives two quotes.
  std::string DelimitedText(char delimiter, char quote) const;
  std::string DelimitedText() const { return DelimitedText(delimiter_, quoteChar_); }
  // Items split at the delimiter and, unless it is strict, at runs of blanks
  // and control characters; quoted items read back; a trailing delimiter adds
  // one empty item.
  void SetDelimitedText(std::string_view text, char delimiter, char quote);
  void SetDelimitedText(std::string_view text) { SetDelimitedText(text, delimiter_, quoteChar_); }
  // The same with ',' and '"', whatever Delimiter and QuoteChar say.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  char Delimiter() const noexcept { return delimiter_; }
  void SetDelimiter(char c) noexcept { delimiter_ = c; }
  char QuoteChar() const noexcept { return quoteChar_; }
  void SetQuoteChar(char c) noexcept { quoteChar_ = c; }
  bool StrictDelimiter() const noexcept { return strictDelimiter_; }
  void SetStrictDelimiter(bool strict) noexcept { strictDelimiter_ = strict; }
  // Between name and value of "name=value" lines (Names, Values, IndexOfName).
  char NameValueSeparator() const noexcept { return nameValueSeparator_; }
  void SetNameValueSeparator(char c) noexcept { nameValueSeparator_ = c; }

  // `meter` is told of the work as it goes (every 256 comparisons), so that a
  // caller can bound a long sort; whatever it throws ends the sort.
  using Meter = std::function<void(std::uint64_t comparisons)>;
  void Sort(const Meter& meter = {});
  bool Sorted() const noexcept { return sorted_; }
  void SetSorted(bool sorted, const Meter& meter = {});
  enum Duplicates Duplicates() const noexcept { return duplicates_; }
  void SetDuplicates(enum Duplicates d) noexcept { duplicates_ = d; }

  // What the lines take in memory, roughly: the item slots and the text.
  std::size_t Bytes() const noexcept { return items_.capacity() * sizeof(Item) + textBytes_; }

  // Never shrinks below the count; a size hint only.
  int Capacity() const noexcept { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int capacity);

 private:
  void CheckIndex(int index) const;
  void CheckUnsorted() const;
  int InsertSorted(std::string s, script::Value object);
  void ReplaceLine(int index, std::string line);

  std::vector<Item> items_;
  std::size_t textBytes_ = 0;
  bool sorted_ = false;
  bool strictDelimiter_ = false;
  char delimiter_ = ',';
  char quoteChar_ = '"';
  char nameValueSeparator_ = '=';
  enum Duplicates duplicates_ = Duplicates::Ignore;
};

}  // namespace pelk::scriptlib
