// Feeds arbitrary bytes to both batch readers. Any input must end in records or
// a refusal, never a crash; what the XML writer makes of the records it read,
// the reader must give back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/codepage.h"
#include "jobs/batch_file.h"

namespace {

bool Same(const pelk::TJobFields& a, const pelk::TJobFields& b) {
  return a.Link == b.Link && a.Name == b.Name && a.Progress == b.Progress && a.Status == b.Status &&
         a.StatusText == b.StatusText && a.TempFilePath == b.TempFilePath && a.FilePath == b.FilePath &&
         a.IsDownloaded == b.IsDownloaded && a.IsConverted == b.IsConverted && a.Error == b.Error &&
         a.Format == b.Format && a.Folder == b.Folder && a.FileSize == b.FileSize;
}

// The writer leaves out control characters XML cannot carry; compare without them.
std::string Printable(std::string_view s) {
  std::string out;
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\r' || c == '\n' || c == '\t') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pelk::TTreeViewArray text;
  pelk::ParseTextBatch(bytes, "Unknown", text);

  pelk::TTreeViewArray jobs;
  if (!pelk::ParseBatchRecords(bytes, jobs)) return 0;
  for (auto& job : jobs) {
    // A character reference may name a surrogate, which no writer can spell
    // as UTF-8; such a batch is read but has no round trip to check.
    for (const std::string* field : {&job.Link, &job.Name, &job.StatusText, &job.TempFilePath, &job.FilePath,
                                     &job.Error, &job.Format, &job.Folder})
      if (!pelk::IsValidUtf8(*field)) return 0;
    for (std::string* field : {&job.Link, &job.Name, &job.StatusText, &job.TempFilePath, &job.FilePath, &job.Error,
                               &job.Format, &job.Folder})
      *field = Printable(*field);
    // A free status word may have become one of ours on the way.
    const std::string word(pelk::StoredStatusWord(job));
    pelk::SetStatusFromWord(job, word);
  }
  std::vector<const pelk::TJobFields*> rows;
  for (const auto& job : jobs) rows.push_back(&job);
  std::string xml;
  if (!pelk::BatchRecordsToXML(rows, xml)) __builtin_trap();
  pelk::TTreeViewArray back;
  if (!pelk::ParseBatchRecords(xml, back) || back.size() != jobs.size()) __builtin_trap();
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (!Same(jobs[i], back[i])) __builtin_trap();
  return 0;
}
