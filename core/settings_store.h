#pragma once
// The per-user settings store: a small typed key/value tree in place of the
// registry key `SettingsKeyPath`, with the same logical paths, value names,
// types and defaults.
//
// Layout. The key path "Software\<Company>\<Product>" maps to the folder
// <configRoot>/<Company>/<Product>/ (a leading "Software" level is dropped;
// empty, "." and ".." levels are skipped), which holds one XML file,
// "settings.xml", for the root key and all its sub-keys:
//
//   <settings>
//     <value name="Convert" type="dword">1</value>
//     <value name="Output dir" type="sz">/home/u/Documents/My Downloaded Video</value>
//     <value name="Last Updated" type="binary">0000C0D6A8E6E640</value>
//     <key name="Formats"><key name="MP4"> ... </key></key>
//   </settings>
//
// Value types: "sz" (text), "expand_sz" (text, kept as written), "dword"
// (32-bit signed decimal) and "binary" (bytes as hex). Key and value names are
// matched without regard to ASCII case and keep the case they were first
// written with. Text holding control characters other than tab and line feed,
// or bytes that are not UTF-8, is written as hex with encoding="hex", so the
// file stays well-formed XML and every byte round-trips.
//
// Writes are crash-safe and safe against a second running copy: each change
// takes an exclusive lock on "settings.xml.lock", re-reads the file, applies
// only its own change and writes a temporary file that is fsynced and renamed
// over the old one (mode 0600, folders created 0700). Another copy's change to
// a different value is therefore never lost.
//
// Bad input: a missing file reads as empty (every reader gets its default). A
// truncated or hand-edited file that does not parse also reads as empty and
// LastError() says so; the file itself is moved aside at once, under the
// lock, as "settings.xml.damaged-<UTC time>" (never replacing anything), so
// no later write of the defaults can overwrite it, and Damage() tells where
// it went. The front ends say so: the stored values the user set (a proxy,
// say) are not in effect.
//
// Threads: one object may be shared; calls are serialised inside. Reads see
// changes made by other copies (the file is re-read when it has changed).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/platform/file.h"

namespace pelk {

enum class TRegType { String, ExpandString, Integer, Binary };

struct TRegValue {
  TRegType Type = TRegType::String;
  std::string Data;          // text (UTF-8) or raw bytes
  std::int32_t Integer = 0;  // for TRegType::Integer
};

// Type codes of RegReadValue and RegWriteValue; every code from 8 up reads as text.
enum TRegDataType : int {
  rdtText = 0,
  rdtInteger = 1,
  rdtCurrency = 2,  // binary, 8-byte integer scaled by 10000
  rdtFloat = 3,     // binary, 8-byte double
  rdtBoolean = 4,   // integer 0 or 1
  rdtDate = 5,      // binary, 8-byte double of days since 1899-12-30
  rdtTime = 6,
  rdtDateTime = 7,
};
using TRegVariant = std::variant<std::string, std::int32_t, double, bool>;

// Days since 1899-12-30 (the stored date-time) <-> seconds since 1970-01-01 UTC.
double UnixTimeToDateTime(std::int64_t unixSeconds);
std::int64_t DateTimeToUnixTime(double dateTime);

struct TKeyNode;

// A settings file that could not be read.
struct TSettingsDamage {
  std::string File;    // the settings file
  std::string KeptAs;  // where it was kept aside; empty: it could not be moved and stays as File
  std::string Reason;  // why it could not be read
};

// Several changes applied under one lock and one write, in the order given.
class TSettingsBatch {
 public:
  void SetValue(std::string_view subKey, std::string_view name, TRegValue value);
  void SetString(std::string_view subKey, std::string_view name, std::string_view text);
  void SetInteger(std::string_view subKey, std::string_view name, std::int32_t value);
  void SetBool(std::string_view subKey, std::string_view name, bool value);
  void DeleteValue(std::string_view subKey, std::string_view name);
  void DeleteKey(std::string_view subKey);
  bool Empty() const { return changes_.empty(); }

 private:
  friend class TSettingsStore;
  enum class TKind { Set, DeleteValue, DeleteKey };
  struct TChange {
    TKind Kind;
    std::string SubKey;
    std::string Name;
    TRegValue Value;
  };
  std::vector<TChange> changes_;
};

class TSettingsStore {
 public:
  // configRoot: normally $XDG_CONFIG_HOME; tests pass a folder of their own.
  // keyPath: `SettingsKeyPath` from the branding data.
  TSettingsStore(const std::string& configRoot, std::string_view keyPath);
  ~TSettingsStore();
  TSettingsStore(const TSettingsStore&) = delete;
  TSettingsStore& operator=(const TSettingsStore&) = delete;

  const std::string& FilePath() const { return file_; }
  // Why the last load or write failed; empty when it succeeded.
  std::string LastError() const;
  // The damaged file this store found and kept aside, if it found one.
  std::optional<TSettingsDamage> Damage() const;

  // `subKey` is relative to the root key, levels joined by "\"; empty is the root.
  bool KeyExists(std::string_view subKey) const;
  bool RegValueExists(std::string_view subKey, std::string_view name) const;
  std::optional<TRegValue> ReadRawValue(std::string_view subKey, std::string_view name) const;
  std::vector<std::string> ValueNames(std::string_view subKey) const;
  std::vector<std::string> SubKeyNames(std::string_view subKey) const;

  // True when the change reached the disk. The registry's callers ignore
  // failures; the reason is in LastError() and the debug log.
  bool Commit(const TSettingsBatch& batch);
  bool DeleteValue(std::string_view subKey, std::string_view name);
  // Deletes the key with all its values and sub-keys; false when it did not exist.
  bool RegDeleteKey(std::string_view subKey);

  // Starts from empty text (rdtText and codes 8 up), false (rdtBoolean) or 0,
  // and reads the value when it exists and its stored type converts: text
  // accepts text values as they are, an integer as decimal text and binary as
  // Windows-1252 bytes; numbers accept an integer or decimal text; floating
  // and date types accept 8-byte binary or an integer.
  TRegVariant RegReadValue(std::string_view subKey, std::string_view name, int type) const;
  // Writes by type; a variant of another kind is converted where it can be.
  void RegWriteValue(std::string_view subKey, std::string_view name, const TRegVariant& value, int type);
  void RegWriteString(std::string_view subKey, std::string_view name, std::string_view value);
  void RegWriteInteger(std::string_view subKey, std::string_view name, std::int32_t value);
  void RegWriteBool(std::string_view subKey, std::string_view name, bool value);
  void RegWriteDateTime(std::string_view subKey, std::string_view name, double value);
  // The default when the value is missing or of a type that does not convert.
  std::string RegReadString(std::string_view subKey, std::string_view name, std::string_view def) const;
  std::int32_t RegReadInteger(std::string_view subKey, std::string_view name, std::int32_t def) const;
  bool RegReadBool(std::string_view subKey, std::string_view name, bool def) const;

  // Values directly under the root key.
  bool SettingExists(std::string_view name) const;
  std::string GetSettingString(std::string_view name, std::string_view def) const;
  std::int32_t GetSettingInteger(std::string_view name, std::int32_t def) const;
  bool GetSettingBool(std::string_view name, bool def) const;
  void SetSettingString(std::string_view name, std::string_view value);
  void SetSettingInteger(std::string_view name, std::int32_t value);
  void SetSettingBool(std::string_view name, bool value);

 private:
  struct TLoaded;
  // With mutex_ held: the tree as the file holds it now.
  const TKeyNode& Current() const;
  TLoaded Load() const;
  // With mutex_ held, after a load found the file unreadable: moves it aside
  // and notes where. `locked`: the caller holds the file lock already.
  void KeepDamagedAside(TLoaded& loaded, bool locked) const;

  std::string folder_;
  std::string file_;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<TKeyNode> cache_;
  mutable std::optional<platform::TFileStamp> stamp_;
  mutable std::string lastError_;
  mutable std::optional<TSettingsDamage> damage_;
};

}  // namespace pelk
