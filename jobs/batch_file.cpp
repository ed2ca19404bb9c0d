/*
 * Reads and writes job batches in two forms: an XML document whose root holds one "row" element
 * per job with its fields as attributes, and a plain list of links, one per line. Input bytes are
 * first turned into UTF-8: a UTF-16 byte-order mark picks UTF-16, and invalid UTF-8 is taken as
 * Windows-1252. XML is then parsed in place with pugixml, and each row's attributes are matched by
 * exact name into a TJobFields. Saving builds the whole text in memory, writes only the fields
 * that differ from zero, false or empty, and hands the text to one write call so that a failed
 * save keeps the previous file. Status words map to TJobStatus both ways; a word that is not ours
 * is kept as Testing text, which MapLoadedStatuses may later match against translated state names.
 */
#include "jobs/batch_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <pugixml.hpp>

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/file_utils.h"
#include "core/platform/file.h"

namespace pelk {
namespace {

// Written at the start of every saved batch, and skipped when a batch is read.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Attribute names of a row, in the order they are written. Names are compared
// exactly: a batch attribute spelled "link" is not ours.
enum TAttr : unsigned {
  atLink,
  atProgress,
  atName,
  atStatus,
  atTempFilePath,
  atFilePath,
  atFolder,
  atIsDownloaded,
  atIsConverted,
  atError,
  atFileSize,
  atFormat,
  // kAttrNames must follow this order. ReadRow also uses each value as a bit in an unsigned mask,
  // so the count must stay within that mask's width.
  atCount
};
constexpr std::string_view kAttrNames[atCount] = {"Link",         "Progress", "Name",     "Status",
                                                  "TempFilePath", "FilePath", "Folder",   "IsDownloaded",
                                                  "IsConverted",  "Error",    "FileSize", "Format"};

// A linear search. It returns -1 for any name not in kAttrNames, and ReadRow skips that attribute.
int AttrIndex(std::string_view name) {
  for (unsigned i = 0; i < atCount; ++i)
    if (name == kAttrNames[i]) return static_cast<int>(i);
  return -1;
}

// A decimal integer; anything else (blank, text, overflow) is 0.
std::int64_t ParseInteger(std::string_view text) {
  // Trimmed first, so " 42 " gives 42. from_chars takes a leading '-' but not '+', so "+5" gives
  // 0. "12abc" stops before the text's end and also gives 0.
  text = TrimView(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// "True"/"False" in any letter case, or a number where only 0 is false.
bool ParseBoolean(std::string_view text) {
  text = TrimView(text);
  if (EqualsNoCase(text, "true")) return true;
  if (text.empty() || EqualsNoCase(text, "false")) return false;
  // After the words are checked, "1" and "2.5" are true and "0" and "0.0" are false, while "yes"
  // does not parse and is false.
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value != 0;
}

void ReadRow(pugi::xml_node row, TJobFields& job) {
  // Bit n stands for kAttrNames[n]. A second Link attribute on the same row finds its bit set and
  // is ignored.
  unsigned seen = 0;  // the first of two equal attributes wins, as a DOM lookup finds it
  for (pugi::xml_attribute a : row.attributes()) {
    const int index = AttrIndex(a.name());
    if (index < 0 || (seen & (1u << index))) continue;
    seen |= 1u << index;
    const std::string_view value = a.value();
    switch (index) {
      case atLink: job.Link = value; break;
      case atProgress:
        // "150" gives 100, "-3" gives 0, and text gives 0.
        job.Progress = static_cast<std::int32_t>(std::clamp<std::int64_t>(ParseInteger(value), 0, 100));
        break;
      case atName: job.Name = value; break;
      case atStatus: SetStatusFromWord(job, value); break;
      case atTempFilePath: job.TempFilePath = value; break;
      case atFilePath: job.FilePath = value; break;
      case atFolder: job.Folder = value; break;
      case atIsDownloaded: job.IsDownloaded = ParseBoolean(value); break;
      case atIsConverted: job.IsConverted = ParseBoolean(value); break;
      case atError: job.Error = value; break;
      // A negative size is stored as 0.
      case atFileSize: job.FileSize = std::max<std::int64_t>(ParseInteger(value), 0); break;
      case atFormat: job.Format = value; break;
    }
  }
}

// A batch is mostly ASCII: skip it eight bytes at a time, then check the rest
// from the first byte with its high bit set (always a character boundary).
bool IsUtf8(std::string_view bytes) {
  // With 20 ASCII bytes followed by a two-byte character at offset 20, the words at 0 and 8 pass.
  // The word at 16 holds a high bit, so the loop stops at 16, the byte loop moves on to 20, and
  // only the bytes from 20 on are validated. memcpy reads each word without needing alignment.
  std::size_t pos = 0;
  for (; pos + 8 <= bytes.size(); pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + pos, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return IsValidUtf8(bytes.substr(pos));
}

// Invalid UTF-8 is taken byte by byte as Windows-1252, so every byte survives.
std::string RepairUtf8(std::string_view bytes) {
  // Valid input is returned unchanged, so repairing valid text costs only the check.
  if (IsUtf8(bytes)) return std::string(bytes);
  std::string out;
  // Each Windows-1252 byte from 0x80 up turns into two or more UTF-8 bytes, so some room is kept
  // for growth.
  out.reserve(bytes.size() + bytes.size() / 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    if (DecodeUtf8(bytes, pos, cp)) {
      AppendUtf8(out, cp);
    } else {
      AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(bytes[pos])));
      ++pos;
    }
  }
  return out;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
  };
  // A final odd byte has no partner and is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    // The low unit is read only when it is complete. For example, D83D followed by DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high unit that is not followed by a low one is
    // appended alone, and the next unit is then read on its own.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ReadWholeFile(const std::string& fileName, std::string& bytes, TError* error) {
  std::error_code ec;
  // The size is checked against the cap before anything is read. If the file shrinks between the
  // size check and the read, the read comes up short and is reported as EIO.
  const auto size = std::filesystem::file_size(fileName, ec);
  if (ec) {
    SetError(error, ec.value(), TErrorKind::File, "Cannot read \"" + fileName + "\": " + ec.message());
    return false;
  }
  if (size > static_cast<std::uintmax_t>(kMaxBatchFileBytes)) {
    SetError(error, EFBIG, TErrorKind::Input, "\"" + fileName + "\" is too large for a batch file");
    return false;
  }
  std::ifstream in(fileName, std::ios::binary);
  bytes.resize(static_cast<std::size_t>(size));
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    SetError(error, EIO, TErrorKind::File, "Cannot read \"" + fileName + "\"");
    return false;
  }
  return true;
}

// Attribute text for a double-quoted value. Line breaks and tabs are written
// as character references, or a reader would fold them into blanks; other
// control characters cannot appear in XML 1.0 at all and are left out.
void AppendEscaped(std::string& out, std::string_view value) {
  // Invalid UTF-8 is repaired before escaping, so the document always matches the UTF-8 its
  // declaration names.
  const std::string repaired = IsUtf8(value) ? std::string() : RepairUtf8(value);
  const std::string_view text = repaired.empty() ? value : std::string_view(repaired);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default:
        // The byte is compared as unsigned, so UTF-8 bytes from 0x80 up are kept and only bytes
        // below 0x20 are dropped.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
}

void AppendAttr(std::string& out, TAttr attr, std::string_view value) {
  out += ' ';
  out += kAttrNames[attr];
  out += "=\"";
  AppendEscaped(out, value);
  out += '"';
}

void AppendRow(std::string& out, const TJobFields& job) {
  out += "  <row";
  AppendAttr(out, atLink, job.Link);
  // Link and Name are always written. When the reader finds no attribute for a field, that field
  // keeps the value of the freshly made record, so a round trip holds only while those defaults
  // are zero, false and empty.
  if (job.Progress != 0) AppendAttr(out, atProgress, std::to_string(job.Progress));
  AppendAttr(out, atName, job.Name);
  // A Testing job writes its free text here, and None writes no Status attribute.
  if (const std::string_view status = StoredStatusWord(job); !status.empty()) AppendAttr(out, atStatus, status);
  if (!job.TempFilePath.empty()) AppendAttr(out, atTempFilePath, job.TempFilePath);
  if (!job.FilePath.empty()) AppendAttr(out, atFilePath, job.FilePath);
  if (!job.Folder.empty()) AppendAttr(out, atFolder, job.Folder);
  if (job.IsDownloaded) AppendAttr(out, atIsDownloaded, "True");
  if (job.IsConverted) AppendAttr(out, atIsConverted, "True");
  if (!job.Error.empty()) AppendAttr(out, atError, job.Error);
  if (job.FileSize != 0) AppendAttr(out, atFileSize, std::to_string(job.FileSize));
  if (!job.Format.empty()) AppendAttr(out, atFormat, job.Format);
  out += "/>\n";
}

bool WriteBatchText(const std::string& fileName, std::string_view text, TError* error) {
  TError why;
  if (platform::WriteFileAtomic(fileName, text, 0644, &why)) return true;
  SetError(error, why.Code, TErrorKind::File, "Cannot save \"" + fileName + "\" (the previous file is kept): " + why.Message);
  return false;
}

// Parses `bytes` in place (pugixml writes into the buffer it reads, which
// spares a copy of a file that may hold a hundred thousand rows).
bool ParseOwnedBatch(std::string& bytes, TTreeViewArray& records, TError* error) {
  auto fail = [&](std::string message) {
    SetError(error, 0, TErrorKind::Input, std::move(message));
    return false;
  };
  // The same cap applies to input already in memory, not only to files.
  if (bytes.size() > static_cast<std::uint64_t>(kMaxBatchFileBytes)) return fail("The batch file is too large");
  // Rows are appended after the caller's records, and this count lets a failure remove only what
  // was added.
  const std::size_t before = records.size();
  try {
    pugi::xml_document doc;
    pugi::xml_parse_result parsed;
    // pugixml parses iteratively, so deep nesting costs memory but never the
    // stack; our walk below reads two levels only.
    const std::string_view view = bytes;
    // With a UTF-16 mark, pugixml detects the encoding. Otherwise the text is read as UTF-8 with
    // any UTF-8 mark skipped. Repaired text is built from the bytes after the mark, so its offset
    // becomes 0.
    if (StartsWith(view, "\xFF\xFE") || StartsWith(view, "\xFE\xFF")) {
      parsed = doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    } else {
      std::size_t skip = StartsWith(view, kUtf8Bom) ? kUtf8Bom.size() : 0;
      if (!IsUtf8(view.substr(skip))) {
        bytes = RepairUtf8(view.substr(skip));
        skip = 0;
      }
      parsed =
          doc.load_buffer_inplace(bytes.data() + skip, bytes.size() - skip, pugi::parse_default, pugi::encoding_utf8);
    }
    const pugi::xml_node root = doc.document_element();
    // Input with no root element, such as empty bytes, fails here.
    if (!parsed || !root) return fail(std::string("The batch file is not valid XML: ") + parsed.description());
    auto isRow = [](pugi::xml_node node) {
      // Row names match in any letter case, unlike attribute names. Only direct children of the
      // root are read, and any other element or text is ignored.
      return node.type() == pugi::node_element && EqualsNoCase(node.name(), "row");
    };
    // Counted first: growing the array row by row would hold two copies of it.
    std::size_t rows = 0;
    for (pugi::xml_node row : root.children()) rows += isRow(row);
    records.reserve(before + rows);
    for (pugi::xml_node row : root.children())
      if (isRow(row)) ReadRow(row, records.emplace_back());
    // A root with no rows is a valid, empty batch.
    return true;
  } catch (const std::exception& e) {
    // Rows appended before the exception are removed, so the caller's earlier records stay as they
    // were.
    records.resize(before);  // all rows or none
    return fail(std::string("The batch file cannot be read: ") + e.what());
  }
}

}  // namespace

bool ParseBatchRecords(std::string_view bytes, TTreeViewArray& records, TError* error) {
  // Parsing writes into its buffer, so the caller's bytes are copied first.
  std::string copy(bytes);
  return ParseOwnedBatch(copy, records, error);
}

bool ReadBatchRecords(const std::string& fileName, TTreeViewArray& records, TError* error) {
  std::string bytes;
  return ReadWholeFile(fileName, bytes, error) && ParseOwnedBatch(bytes, records, error);
}

std::string_view StatusWord(TJobStatus status) {
  switch (status) {
    case TJobStatus::Queued: return "Queued";
    case TJobStatus::Downloading: return "Downloading";
    case TJobStatus::Converting: return "Converting";
    case TJobStatus::OK: return "OK";
    case TJobStatus::Error: return "Error";
    case TJobStatus::Paused: return "Paused";
    case TJobStatus::Terminating: return "Terminating";
    case TJobStatus::Terminated: return "Terminated";
    case TJobStatus::Skip: return "skip";
    case TJobStatus::None:
    // These two states have no word; StoredStatusWord gives Testing its StatusText instead.
    case TJobStatus::Testing: break;
  }
  return {};
}

std::string_view StoredStatusWord(const TJobFields& job) {
  return job.Status == TJobStatus::Testing ? std::string_view(job.StatusText) : StatusWord(job.Status);
}

TJobStatus StatusFromWord(std::string_view word) {
  // Matching is exact, so "queued" in lower case becomes Testing with its text kept, not Queued.
  if (word.empty()) return TJobStatus::None;
  constexpr TJobStatus kWorded[] = {TJobStatus::Queued,      TJobStatus::Downloading, TJobStatus::Converting,
                                    TJobStatus::OK,          TJobStatus::Error,       TJobStatus::Paused,
                                    TJobStatus::Terminating, TJobStatus::Terminated,  TJobStatus::Skip};
  for (const TJobStatus status : kWorded)
    if (word == StatusWord(status)) return status;
  return TJobStatus::Testing;
}

void SetStatusFromWord(TJobFields& job, std::string_view word) {
  job.Status = StatusFromWord(word);
  if (job.Status == TJobStatus::Testing)
    job.StatusText = word;
  else
    job.StatusText.clear();
}

void MapLoadedStatuses(TTreeViewArray& records, const TLangLookup& lookup) {
  // Without a lookup, no translated words are mapped.
  if (!lookup) return;
  struct TMap {
    std::string Text;
    TJobStatus Status;
  };
  // Looked up once: the catalogue answers the same for every row. A job
  // saved while it was stopping did stop.
  const std::pair<std::string_view, TJobStatus> kKeys[] = {
      {"cSTerminating", TJobStatus::Terminated},
      {"cSTerminated", TJobStatus::Terminated},
      {"cSOK", TJobStatus::OK},
      {"cSDownloading", TJobStatus::Downloading},
      {"cSConverting", TJobStatus::Converting},
      {"cSError", TJobStatus::Error},
      {"cSQueued", TJobStatus::Queued},
      {"cSPaused", TJobStatus::Paused},
  };
  std::vector<TMap> maps;
  // The lookup runs once per key, eight calls in all, whatever the number of rows. When two keys
  // give the same text, the earlier key wins.
  for (const auto& [key, status] : kKeys) maps.push_back({lookup(key), status});
  // Only words that are not ours can be a translated state.
  for (auto& job : records) {
    if (job.Status != TJobStatus::Testing) continue;
    for (const auto& m : maps) {
      if (job.StatusText == m.Text) {
        job.Status = m.Status;
        job.StatusText.clear();
        break;
      }
    }
  }
}

void ConfineBatchPaths(TTreeViewArray& records, const std::string& tempFolder) {
  std::set<std::string, std::less<>> used;
  for (auto& job : records) {
    if (job.TempFilePath.empty()) continue;
    // Two rows sharing one temporary file would resume into, and later delete,
    // each other's download.
    if (tempFolder.empty() || !IsRegularFileInFolder(job.TempFilePath, tempFolder) ||
        !used.insert(job.TempFilePath).second)
      job.TempFilePath.clear();
  }
}

std::string DeliveredFileToOpen(const std::string& filePath) {
  std::error_code ec;
  // A missing path, a path that is not a regular file, and a filesystem error all give an empty
  // string.
  if (filePath.empty() || !std::filesystem::is_regular_file(filePath, ec)) return {};
  return filePath;
}

bool BatchRecordsToXML(std::span<const TJobFields* const> records, std::string& out) {
  out.clear();
  try {
    std::string text;
    // A rough estimate of 160 bytes per row, meant to avoid most reallocations.
    text.reserve(64 + records.size() * 160);
    text += kUtf8Bom;
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // An empty batch is a self-closing root, which the parser reads back as zero rows.
    if (records.empty()) {
      text += "<Data/>\n";
    } else {
      text += "<Data>\n";
      for (const TJobFields* job : records) AppendRow(text, *job);
      text += "</Data>\n";
    }
    out = std::move(text);
    return true;
  } catch (const std::exception&) {
    out.clear();  // a partial document must never reach the file
    return false;
  }
}

bool WriteXMLBatch(const std::string& fileName, std::span<const TJobFields* const> records, TError* error) {
  std::string text;
  if (!BatchRecordsToXML(records, text)) {
    SetError(error, 0, TErrorKind::Internal, "Cannot build the batch for \"" + fileName + "\" (the previous file is kept)");
    return false;
  }
  return WriteBatchText(fileName, text, error);
}

// Lines end at CR or LF, so "a\r\nb" splits into "a", an empty line and "b", and yields two jobs.
// Each kept line is passed on without trimming. This function always returns true.
bool ParseTextBatch(std::string_view bytes, std::string_view unknownText, TTreeViewArray& records) {
  std::string text;
  if (StartsWith(bytes, "\xFF\xFE"))
    text = DecodeUtf16(bytes.substr(2), false);
  else if (StartsWith(bytes, "\xFE\xFF"))
    text = DecodeUtf16(bytes.substr(2), true);
  else if (StartsWith(bytes, kUtf8Bom))
    text = RepairUtf8(bytes.substr(kUtf8Bom.size()));
  else
    text = IsUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    // Blank lines and "#" remarks, as in the link lists of other downloaders.
    const std::string_view trimmed = TrimView(line);
    if (!trimmed.empty() && trimmed.front() != '#') records.push_back(NewTextBatchJob(line, unknownText));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

bool ReadTextBatch(const std::string& fileName, std::string_view unknownText, TTreeViewArray& records,
                   TError* error) {
  std::string bytes;
  return ReadWholeFile(fileName, bytes, error) && ParseTextBatch(bytes, unknownText, records);
}

bool WriteTextBatch(const std::string& fileName, std::span<const TJobFields* const> records, TError* error) {
  // Only links are written, each ending in CRLF, so every other field is lost in this form.
  std::string text(kUtf8Bom);
  for (const TJobFields* job : records) {
    text += job->Link;
    text += "\r\n";
  }
  return WriteBatchText(fileName, text, error);
}

TBatchFormat BatchFormatOf(std::string_view fileName) {
  // The extension is lowered first, so "list.XML" counts as XML. A name with no extension gives
  // None.
  const std::string ext = AsciiToLower(std::filesystem::path(fileName).extension().string());
  if (ext == ".xml") return TBatchFormat::XML;
  if (ext == ".txt") return TBatchFormat::Text;
  return TBatchFormat::None;
}

std::string MoveDamagedBatchAside(const std::string& fileName) {
  const std::filesystem::path path(fileName);
  // For "batches/jobs.xml", the base is "batches/jobs.damaged" and ".xml" is passed as the
  // extension.
  const std::string base = (path.parent_path() / path.stem()).string() + ".damaged";
  return MoveFileToUniqueName(fileName, base, ".xml");
}

}  // namespace pelk
