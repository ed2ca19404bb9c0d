/*
 * Keeps a registry-like tree of keys and typed values in one XML file under a configuration
 * folder, cached in memory and keyed by the file's stamp. Reads go through Current, which parses
 * again only when the file's stamp differs from the cached one, and which moves a damaged file
 * aside under a timestamped name. Writes are gathered in a TSettingsBatch and applied by Commit,
 * which takes a lock file, re-reads the file, applies the changes in order and writes the whole
 * tree atomically, so values another process changed in between are kept. The Reg* functions
 * convert between the stored type and the kind of value requested, and mutex_ guards the cache,
 * its stamp and the error texts.
 */
#include "core/settings_store.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/debug_log.h"
#include "core/file_utils.h"
#include "core/xml.h"

namespace pelk {

// One key: its values and sub-keys, both looked up ignoring case, so "Theme" and "theme" are the
// same entry; sub-keys are owned through unique_ptr.
struct TKeyNode {
  std::map<std::string, TRegValue, LessNoCase> Values;
  std::map<std::string, std::unique_ptr<TKeyNode>, LessNoCase> Keys;
};

// The result of one read: the tree (empty when the file is missing or unreadable), the stamp taken
// before reading, and for an unreadable file the short reason and the full message.
struct TSettingsStore::TLoaded {
  std::unique_ptr<TKeyNode> Tree = std::make_unique<TKeyNode>();
  std::optional<platform::TFileStamp> Stamp;
  bool Unreadable = false;
  std::string Problem;  // why it is unreadable
  std::string Error;
};

namespace {

constexpr std::string_view kFileName = "settings.xml";
// Long enough for another copy's read-modify-write, short enough that a hung
// copy cannot stall closing the window.
constexpr auto kLockTimeout = std::chrono::seconds(5);
constexpr unsigned kFileMode = 0600;
constexpr double kUnixEpochAsDateTime = 25569.0;  // 1970-01-01 in days since 1899-12-30

// Splits at backslashes and drops empty parts, so "\A\\B\" yields A and B, and an empty path
// yields no parts, which every caller takes as the root.
std::vector<std::string_view> SplitKey(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto sep = path.find('\\');
    const std::string_view part = path.substr(0, sep);
    if (!part.empty()) parts.push_back(part);
    if (sep == std::string_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return parts;
}

// Node is TKeyNode or const TKeyNode.
template <typename Node>
Node* FindKey(Node& root, std::string_view subKey) {
  // Walks one part at a time and returns nullptr at the first missing key; an empty path returns
  // the root itself.
  Node* node = &root;
  for (const auto part : SplitKey(subKey)) {
    const auto it = node->Keys.find(part);
    if (it == node->Keys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

TKeyNode& FindOrCreateKey(TKeyNode& root, std::string_view subKey) {
  TKeyNode* node = &root;
  for (const auto part : SplitKey(subKey)) {
    auto it = node->Keys.find(part);
    // Missing keys are created on the way down, so the path always exists after this call.
    if (it == node->Keys.end()) it = node->Keys.emplace(std::string(part), std::make_unique<TKeyNode>()).first;
    node = it->second.get();
  }
  return *node;
}

// Trimmed first; from_chars rejects a leading "+", trailing text and numbers outside the int32
// range, so "4294967295" gives nullopt.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  text = TrimView(text);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> ParseDouble(std::string_view text) {
  text = TrimView(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Binary values hold little-endian numbers, as the registry's did.
std::string EightBytes(std::uint64_t bits) {
  std::string out(8, '\0');
  // Byte i holds bits 8i to 8i+7, so 258 becomes 02 01 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}

std::optional<std::uint64_t> FromEightBytes(const std::string& bytes) {
  if (bytes.size() != 8) return std::nullopt;
  std::uint64_t bits = 0;
  // Built from the last byte down so the first byte ends up lowest; any length other than 8 is
  // refused.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return bits;
}

std::string ToHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Two upper-case hex digits per byte; FromHex reads either case back.
  for (const char c : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
  return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
  hex = TrimView(hex);
  // An odd count cannot be whole bytes; each pair must parse entirely as base 16, so "G1" or " 1"
  // fails the whole string.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

// The type attribute written for each kind; ParseValue reads the same words ignoring case, and a
// value outside the enum is written as "sz".
constexpr std::string_view TypeWord(TRegType type) {
  switch (type) {
    case TRegType::String: return "sz";
    case TRegType::ExpandString: return "expand_sz";
    case TRegType::Integer: return "dword";
    case TRegType::Binary: return "binary";
  }
  return "sz";
}

// XML 1.0 cannot carry most control characters, a lone "\r" does not survive
// other tools' line-end handling, and bytes that are not UTF-8 make the file
// invalid: such text goes out as hex.
bool NeedsHex(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n') return true;
  }
  return !IsValidUtf8(text);
}

// Unknown types and unparsable data are skipped: a hand edit spoils one value, not the file.
std::optional<TRegValue> ParseValue(std::string_view type, std::string_view encoding, std::string text) {
  // The hex layer is removed before the type is looked at, so any type may arrive hex-encoded.
  if (EqualsNoCase(encoding, "hex")) {
    auto bytes = FromHex(text);
    if (!bytes) return std::nullopt;
    text = std::move(*bytes);
  }
  TRegValue value;
  // A missing type attribute means a plain string.
  if (EqualsNoCase(type, "sz") || type.empty()) {
    value.Data = std::move(text);
  } else if (EqualsNoCase(type, "expand_sz")) {
    value.Type = TRegType::ExpandString;
    value.Data = std::move(text);
  } else if (EqualsNoCase(type, "dword")) {
    // A dword outside the int32 range or with trailing text is dropped, and the name then reads as
    // missing.
    const auto number = ParseInt32(text);
    if (!number) return std::nullopt;
    value.Type = TRegType::Integer;
    value.Integer = *number;
  } else if (EqualsNoCase(type, "binary")) {
    auto bytes = FromHex(text);
    if (!bytes) return std::nullopt;
    value.Type = TRegType::Binary;
    value.Data = std::move(*bytes);
  } else {
    return std::nullopt;
  }
  return value;
}

// Only element children with a non-empty name count; a later value with the same name overwrites
// an earlier one, and repeated key elements merge into one node through FindOrCreateKey.
void ParseKey(pugi::xml_node element, TKeyNode& node) {
  for (const auto child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = GetAttributeValue(child, "name");
    if (name.empty()) continue;
    if (EqualsNoCase(child.name(), "value")) {
      if (auto value = ParseValue(GetAttributeValue(child, "type"), GetAttributeValue(child, "encoding"),
                                  NodeText(child)))
        node.Values.insert_or_assign(name, std::move(*value));
    } else if (EqualsNoCase(child.name(), "key")) {
      ParseKey(child, FindOrCreateKey(node, name));
    }
  }
}

// Values come before sub-keys, each in the maps' case-insensitive order, so the same tree always
// serialises the same way.
void WriteKey(pugi::xml_node element, const TKeyNode& node) {
  for (const auto& [name, value] : node.Values) {
    auto child = element.append_child("value");
    child.append_attribute("name").set_value(name.c_str());
    child.append_attribute("type").set_value(std::string(TypeWord(value.Type)).c_str());
    std::string text = value.Type == TRegType::Integer  ? std::to_string(value.Integer)
                       : value.Type == TRegType::Binary ? ToHex(value.Data)
                                                        : value.Data;
    // Only string kinds can need hex; integers and binary are already plain decimal or hex text.
    if ((value.Type == TRegType::String || value.Type == TRegType::ExpandString) && NeedsHex(text)) {
      child.append_attribute("encoding").set_value("hex");
      text = ToHex(text);
    }
    // An empty value is written as an element with no text.
    if (!text.empty()) child.append_child(pugi::node_pcdata).set_value(text.c_str());
  }
  for (const auto& [name, sub] : node.Keys) {
    auto child = element.append_child("key");
    child.append_attribute("name").set_value(name.c_str());
    WriteKey(child, *sub);
  }
}

// Collects pugixml's output in memory so the whole file can be handed to WriteFileAtomic in one
// piece.
class TStringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  std::string out;
};

std::string Serialize(const TKeyNode& root) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  WriteKey(doc.append_child("settings"), root);
  TStringWriter writer;
  doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
  return std::move(writer.out);
}

// A leading "Software" part is dropped, and ".", ".." and parts holding "/" are skipped; the root
// "/r" with "Software\A\B" gives "/r/A/B".
std::string FolderFor(const std::string& configRoot, std::string_view keyPath) {
  std::string folder = configRoot;
  auto parts = SplitKey(keyPath);
  if (!parts.empty() && EqualsNoCase(parts.front(), "Software")) parts.erase(parts.begin());
  // The key path names folders: it must not climb out of the root.
  for (const auto part : parts)
    if (part != "." && part != ".." && part.find('/') == std::string_view::npos) folder += "/" + std::string(part);
  return folder;
}

// Integers become decimal text, and binary data is passed through Cp1252ToUtf8.
std::optional<std::string> AsText(const TRegValue& v) {
  switch (v.Type) {
    case TRegType::String:
    case TRegType::ExpandString: return v.Data;
    case TRegType::Integer: return std::to_string(v.Integer);
    case TRegType::Binary: return Cp1252ToUtf8(v.Data);
  }
  return std::nullopt;
}

// Binary never reads as an integer; a string does when it parses, so "12" stored as text reads as
// 12.
std::optional<std::int32_t> AsInteger(const TRegValue& v) {
  if (v.Type == TRegType::Integer) return v.Integer;
  if (v.Type == TRegType::Binary) return std::nullopt;
  return ParseInt32(v.Data);
}

// Strings match "true" or "false" in any case and ignoring spaces; otherwise any nonzero number is
// true, so "2" reads true while "yes" gives nullopt and the caller's default.
std::optional<bool> AsBool(const TRegValue& v) {
  if (v.Type != TRegType::Integer && v.Type != TRegType::Binary) {
    if (EqualsNoCase(TrimView(v.Data), "true")) return true;
    if (EqualsNoCase(TrimView(v.Data), "false")) return false;
  }
  const auto number = AsInteger(v);
  if (!number) return std::nullopt;
  return *number != 0;
}

// Currency is an 8-byte signed integer scaled by 10000, so 12345 reads 1.2345; the other floating
// kinds take the 8 bytes as a double's bits; strings never read as doubles.
std::optional<double> AsDouble(const TRegValue& v, bool currency) {
  if (v.Type == TRegType::Integer) return v.Integer;
  if (v.Type != TRegType::Binary) return std::nullopt;
  const auto bits = FromEightBytes(v.Data);
  if (!bits) return std::nullopt;
  if (currency) return static_cast<double>(static_cast<std::int64_t>(*bits)) / 10000.0;
  return std::bit_cast<double>(*bits);
}

// Unparsable text becomes 0 and a bool 1 or 0.
double VariantToDouble(const TRegVariant& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return ParseDouble(*s).value_or(0);
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return std::get<bool>(value) ? 1 : 0;
}

std::int32_t VariantToInteger(const TRegVariant& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return ParseInt32(*s).value_or(0);
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  const double d = std::get<double>(value);
  // The negated test also catches NaN, whose comparisons are false, giving 0; values in range
  // round half away from zero, so 2.5 becomes 3.
  if (!(d >= std::numeric_limits<std::int32_t>::min() && d <= std::numeric_limits<std::int32_t>::max())) return 0;
  return static_cast<std::int32_t>(std::lround(d));
}

std::string VariantToText(const TRegVariant& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return fmt::format("{}", *d);
  // Written as "True" or "False", which AsBool reads back ignoring case.
  return std::get<bool>(value) ? "True" : "False";
}

TRegValue TextValue(std::string_view text) { return TRegValue{TRegType::String, std::string(text), 0}; }
TRegValue IntegerValue(std::int32_t value) { return TRegValue{TRegType::Integer, {}, value}; }
TRegValue BinaryValue(std::string bytes) { return TRegValue{TRegType::Binary, std::move(bytes), 0}; }

}  // namespace

// Example: 86400 seconds is one day after the epoch, 25570.0.
double UnixTimeToDateTime(std::int64_t unixSeconds) {
  return kUnixEpochAsDateTime + static_cast<double>(unixSeconds) / 86400.0;
}

// The inverse of UnixTimeToDateTime, rounded to the nearest second.
std::int64_t DateTimeToUnixTime(double dateTime) {
  return std::llround((dateTime - kUnixEpochAsDateTime) * 86400.0);
}

// Changes are only recorded; Commit applies them in the order given, so a Set after a DeleteKey of
// the same key recreates it.
void TSettingsBatch::SetValue(std::string_view subKey, std::string_view name, TRegValue value) {
  changes_.push_back({TKind::Set, std::string(subKey), std::string(name), std::move(value)});
}
void TSettingsBatch::SetString(std::string_view subKey, std::string_view name, std::string_view text) {
  SetValue(subKey, name, TextValue(text));
}
void TSettingsBatch::SetInteger(std::string_view subKey, std::string_view name, std::int32_t value) {
  SetValue(subKey, name, IntegerValue(value));
}
void TSettingsBatch::SetBool(std::string_view subKey, std::string_view name, bool value) {
  SetValue(subKey, name, IntegerValue(value ? 1 : 0));
}
void TSettingsBatch::DeleteValue(std::string_view subKey, std::string_view name) {
  changes_.push_back({TKind::DeleteValue, std::string(subKey), std::string(name), {}});
}
void TSettingsBatch::DeleteKey(std::string_view subKey) {
  changes_.push_back({TKind::DeleteKey, std::string(subKey), {}, {}});
}

// folder_ is worked out once from the key path; the file and its ".lock" companion live inside it.
TSettingsStore::TSettingsStore(const std::string& configRoot, std::string_view keyPath)
    : folder_(FolderFor(configRoot, keyPath)), file_(folder_ + "/" + std::string(kFileName)) {}

TSettingsStore::~TSettingsStore() = default;

std::string TSettingsStore::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

// Reads through Current, so the first call also performs the first load and any setting aside of a
// damaged file.
std::optional<TSettingsDamage> TSettingsStore::Damage() const {
  std::lock_guard lock(mutex_);
  Current();
  return damage_;
}

// `locked` says whether the caller already holds the lock file; otherwise it tries to take it and,
// failing that, records the damage without moving the file.
void TSettingsStore::KeepDamagedAside(TLoaded& loaded, bool locked) const {
  TError error;
  std::optional<platform::TFileLock> fileLock;
  if (!locked) fileLock = platform::TFileLock::Acquire(file_ + ".lock", kLockTimeout, &error);
  if (locked || fileLock) {
    // Another copy may have written a good file since we read: then there is
    // nothing to keep, and the next read takes the new file.
    if (platform::GetFileStamp(file_) != loaded.Stamp) return;
    // The damaged file goes to a name made of the file name and the current UTC time; an empty
    // result is treated below as not moved.
    const std::string kept = MoveFileToUniqueName(
        file_, fmt::format("{}.damaged-{:%Y%m%d-%H%M%S}", file_, fmt::gmtime(std::time(nullptr))), "", &error);
    damage_ = TSettingsDamage{file_, kept, loaded.Problem};
  } else {
    damage_ = TSettingsDamage{file_, {}, loaded.Problem};
  }
  if (!damage_->KeptAs.empty()) loaded.Stamp.reset();  // the file is gone now: the defaults are what it holds
  DebugLog(damage_->KeptAs.empty() ? fmt::format("The damaged settings file stays as it is: {}", error.Message)
                                   : "The damaged settings file is kept as " + damage_->KeptAs);
}

// A missing file is not damage: it gives an empty tree and no stamp. The whole file is read into
// memory in 64 KiB chunks before it is parsed.
TSettingsStore::TLoaded TSettingsStore::Load() const {
  TLoaded loaded;
  loaded.Stamp = platform::GetFileStamp(file_);
  if (!loaded.Stamp) return loaded;  // no file yet: every value has its default
  std::ifstream in(file_, std::ios::binary);
  std::string bytes;
  std::vector<char> buffer(1 << 16);
  // gcount() stays above zero on the final short read, so the last partial chunk is appended even
  // though read() reported end of file.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  pugi::xml_document doc;
  // Keep values byte for byte: whitespace-only text and "\r\n" are data here.
  const unsigned flags = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
  const auto result = doc.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8);
  std::string problem;
  // Checked in this order and only the first problem is reported: not opened, not well-formed XML
  // with its byte offset, wrong root element, nesting too deep.
  if (!in.is_open() || in.bad())
    problem = "it cannot be opened";
  else if (!result)
    problem = fmt::format("{} at byte {}", result.description(), result.offset);
  else if (!EqualsNoCase(doc.document_element().name(), "settings"))
    problem = "it is not a settings file";
  else if (!XMLDepthWithin(doc))
    problem = "it is nested too deeply";
  if (!problem.empty()) {
    loaded.Unreadable = true;
    loaded.Problem = problem;
    loaded.Error = fmt::format("The settings file \"{}\" cannot be read ({}); the defaults are used.", file_, problem);
    return loaded;
  }
  // The root element's direct children become the top-level values and keys.
  ParseKey(doc.document_element(), *loaded.Tree);
  return loaded;
}

// Called with mutex_ held. Every call stats the file; parsing happens only when nothing is cached
// or the stamp changed. After a damaged file is moved aside the stamp is nullopt, and so is the
// file's, so later calls keep the empty tree without parsing.
const TKeyNode& TSettingsStore::Current() const {
  const auto stamp = platform::GetFileStamp(file_);
  if (cache_ && stamp == stamp_) return *cache_;
  TLoaded loaded = Load();
  if (loaded.Unreadable) KeepDamagedAside(loaded, false);
  cache_ = std::move(loaded.Tree);
  stamp_ = loaded.Stamp;
  lastError_ = loaded.Error;
  if (!lastError_.empty()) DebugLog(lastError_);
  return *cache_;
}

bool TSettingsStore::Commit(const TSettingsBatch& batch) {
  // mutex_ keeps this process's reads off the cache during the commit; the lock file below orders
  // it against other processes, waiting at most kLockTimeout.
  std::lock_guard guard(mutex_);
  TError error;
  auto fail = [&](const TError& failure) {
    lastError_ = fmt::format("The settings cannot be saved: {}", failure.Message);
    DebugLog(lastError_);
    return false;
  };
  // The folder must exist first because the lock file lives beside the settings file.
  if (!platform::MakeFolders(folder_, true, &error)) return fail(error);
  const auto fileLock = platform::TFileLock::Acquire(file_ + ".lock", kLockTimeout, &error);
  if (!fileLock) return fail(error);
  // Re-read under the lock: another copy may have changed other values since.
  TLoaded loaded = Load();
  if (loaded.Unreadable) {
    // Never write the defaults over what the user may still want back.
    KeepDamagedAside(loaded, true);
    // The file still being there means it could not be moved aside; the batch is then dropped and
    // false returned.
    if (platform::GetFileStamp(file_)) return fail(TError(0, TErrorKind::File, "the damaged settings file cannot be kept aside"));
  }

  // Changes apply to the tree just read under the lock, not to cache_, so values another process
  // wrote since the last read survive.
  TKeyNode& root = *loaded.Tree;
  for (const auto& change : batch.changes_) {
    switch (change.Kind) {
      case TSettingsBatch::TKind::Set: {
        // An empty SubKey names the root, where the Setting* values live.
        auto& values = FindOrCreateKey(root, change.SubKey).Values;
        // A differently cased write keeps the name as first written.
        if (auto it = values.find(change.Name); it != values.end())
          it->second = change.Value;
        else
          values.emplace(change.Name, change.Value);
        break;
      }
      case TSettingsBatch::TKind::DeleteValue:
        // Deleting a missing value or key changes nothing and is not an error.
        if (auto* key = FindKey(root, change.SubKey)) key->Values.erase(change.Name);
        break;
      case TSettingsBatch::TKind::DeleteKey: {
        auto parts = SplitKey(change.SubKey);
        // An empty path clears everything: the root is replaced by an empty node.
        if (parts.empty()) {
          root = TKeyNode{};
          break;
        }
        const std::string_view last = parts.back();
        // SplitKey returns views into SubKey, so the pointer offset of the last part gives the
        // parent's text; "Formats\MP3\Audio" gives parent "Formats\MP3\" and last "Audio", the
        // trailing backslash being dropped by SplitKey.
        const std::string parent(change.SubKey.substr(0, static_cast<std::size_t>(last.data() - change.SubKey.data())));
        if (auto* key = FindKey(root, parent)) {
          if (const auto it = key->Keys.find(last); it != key->Keys.end()) key->Keys.erase(it);
        }
        break;
      }
    }
  }
  // The whole tree is serialised and written atomically with mode 0600.
  if (!platform::WriteFileAtomic(file_, Serialize(root), kFileMode, &error)) {
    stamp_.reset();  // re-read on the next call rather than trust a tree that is not on disk
    cache_.reset();
    return fail(error);
  }
  // The tree just written becomes the cache with the new stamp, so the next read does not parse
  // the file again.
  cache_ = std::move(loaded.Tree);
  stamp_ = platform::GetFileStamp(file_);
  lastError_.clear();
  return true;
}

bool TSettingsStore::KeyExists(std::string_view subKey) const {
  std::lock_guard lock(mutex_);
  // Each query takes the lock and refreshes the cache from the file if it changed.
  return FindKey(Current(), subKey) != nullptr;
}

std::optional<TRegValue> TSettingsStore::ReadRawValue(std::string_view subKey, std::string_view name) const {
  std::lock_guard lock(mutex_);
  const TKeyNode* key = FindKey(Current(), subKey);
  if (!key) return std::nullopt;
  const auto it = key->Values.find(name);
  if (it == key->Values.end()) return std::nullopt;
  // Returned by value so the caller keeps it after the lock is released and the cache replaced.
  return it->second;
}

bool TSettingsStore::RegValueExists(std::string_view subKey, std::string_view name) const {
  return ReadRawValue(subKey, name).has_value();
}

std::vector<std::string> TSettingsStore::ValueNames(std::string_view subKey) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (const TKeyNode* key = FindKey(Current(), subKey))
    for (const auto& entry : key->Values) names.push_back(entry.first);
  return names;
}

std::vector<std::string> TSettingsStore::SubKeyNames(std::string_view subKey) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (const TKeyNode* key = FindKey(Current(), subKey))
    for (const auto& entry : key->Keys) names.push_back(entry.first);
  return names;
}

bool TSettingsStore::DeleteValue(std::string_view subKey, std::string_view name) {
  // A missing value returns false without touching the file; the test and the commit are separate
  // locked steps.
  if (!RegValueExists(subKey, name)) return false;
  TSettingsBatch batch;
  batch.DeleteValue(subKey, name);
  return Commit(batch);
}

bool TSettingsStore::RegDeleteKey(std::string_view subKey) {
  if (!KeyExists(subKey)) return false;
  TSettingsBatch batch;
  batch.DeleteKey(subKey);
  return Commit(batch);
}

// There is no default here: a missing or unconvertible value gives 0, false, 0.0 or an empty
// string, each in the variant alternative of the requested kind.
TRegVariant TSettingsStore::RegReadValue(std::string_view subKey, std::string_view name, int type) const {
  const auto value = ReadRawValue(subKey, name);
  switch (type) {
    case rdtInteger:
      return value ? AsInteger(*value).value_or(0) : 0;
    case rdtBoolean:
      return value ? AsBool(*value).value_or(false) : false;
    case rdtCurrency:
    case rdtFloat:
    case rdtDate:
    case rdtTime:
    case rdtDateTime:
      // Date, time and float kinds share the double path; only currency is scaled.
      return value ? AsDouble(*value, type == rdtCurrency).value_or(0.0) : 0.0;
    default:
      return value ? AsText(*value).value_or(std::string()) : std::string();
  }
}

// Each call is one Commit of its own and its result is dropped; a failure shows only in LastError.
void TSettingsStore::RegWriteValue(std::string_view subKey, std::string_view name, const TRegVariant& value,
                                   int type) {
  TSettingsBatch batch;
  switch (type) {
    case rdtInteger:
      batch.SetInteger(subKey, name, VariantToInteger(value));
      break;
    case rdtBoolean:
      batch.SetBool(subKey, name, VariantToInteger(value) != 0);
      break;
    case rdtCurrency:
      batch.SetValue(subKey, name,
                     BinaryValue(EightBytes(static_cast<std::uint64_t>(std::llround(VariantToDouble(value) * 10000)))));
      break;
    case rdtFloat:
    case rdtDate:
    case rdtTime:
    case rdtDateTime:
      // The double's bits are stored unchanged.
      batch.SetValue(subKey, name, BinaryValue(EightBytes(std::bit_cast<std::uint64_t>(VariantToDouble(value)))));
      break;
    default:
      // Text and any unknown kind are stored as a string.
      batch.SetString(subKey, name, VariantToText(value));
      break;
  }
  Commit(batch);
}

// Each of these writes the file at once through its own commit.
void TSettingsStore::RegWriteString(std::string_view subKey, std::string_view name, std::string_view value) {
  RegWriteValue(subKey, name, std::string(value), rdtText);
}
void TSettingsStore::RegWriteInteger(std::string_view subKey, std::string_view name, std::int32_t value) {
  RegWriteValue(subKey, name, value, rdtInteger);
}
void TSettingsStore::RegWriteBool(std::string_view subKey, std::string_view name, bool value) {
  RegWriteValue(subKey, name, value, rdtBoolean);
}
void TSettingsStore::RegWriteDateTime(std::string_view subKey, std::string_view name, double value) {
  RegWriteValue(subKey, name, value, rdtDateTime);
}

// The default applies only when the value is missing; every known type converts to text.
std::string TSettingsStore::RegReadString(std::string_view subKey, std::string_view name,
                                          std::string_view def) const {
  const auto value = ReadRawValue(subKey, name);
  const auto text = value ? AsText(*value) : std::nullopt;
  return text ? *text : std::string(def);
}

// The default also covers text that does not parse and binary values.
std::int32_t TSettingsStore::RegReadInteger(std::string_view subKey, std::string_view name, std::int32_t def) const {
  const auto value = ReadRawValue(subKey, name);
  return value ? AsInteger(*value).value_or(def) : def;
}

bool TSettingsStore::RegReadBool(std::string_view subKey, std::string_view name, bool def) const {
  const auto value = ReadRawValue(subKey, name);
  return value ? AsBool(*value).value_or(def) : def;
}

// The Setting* functions address the top-level key through an empty sub-key path.
bool TSettingsStore::SettingExists(std::string_view name) const { return RegValueExists({}, name); }
std::string TSettingsStore::GetSettingString(std::string_view name, std::string_view def) const {
  return RegReadString({}, name, def);
}
std::int32_t TSettingsStore::GetSettingInteger(std::string_view name, std::int32_t def) const {
  return RegReadInteger({}, name, def);
}
bool TSettingsStore::GetSettingBool(std::string_view name, bool def) const { return RegReadBool({}, name, def); }
void TSettingsStore::SetSettingString(std::string_view name, std::string_view value) {
  RegWriteString({}, name, value);
}
void TSettingsStore::SetSettingInteger(std::string_view name, std::int32_t value) {
  RegWriteInteger({}, name, value);
}
void TSettingsStore::SetSettingBool(std::string_view name, bool value) { RegWriteBool({}, name, value); }

}  // namespace pelk
