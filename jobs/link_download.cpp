#include "jobs/link_download.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/file_utils.h"
#include "core/platform/file.h"
#include "core/platform/partial_file.h"
#include "core/url.h"
#include "core/worker.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

std::string DescribeError(std::int32_t code, const std::string& message) {
  if (code >= 400 && code <= 599 && message.find(std::to_string(code)) == std::string::npos)
    return fmt::format("HTTP error {}: {}", code, message);
  return message.empty() ? fmt::format("request failed (code {})", code) : message;
}

// A fresh "NAME.part" in the folder (or "NAME - N.part"), created atomically.
// Empty with the system's reason when the folder takes no file.
std::string ReservePartial(const fs::path& folder, const std::string& name, std::string& error) {
  const std::string base = (folder / name).string();
  TError failure;
  switch (platform::CreateFileExclusive(base + ".part", &failure)) {
    case platform::TCreateResult::Created: return base + ".part";
    case platform::TCreateResult::Exists: break;
    case platform::TCreateResult::Failed: error = failure.Message; return {};
  }
  std::string reserved = UniqueFileName(base, ".part");
  if (reserved.empty()) error = fmt::format("no free name for \"{}.part\"", base);
  return reserved;
}

}  // namespace

TLinkDownloadResult DownloadLink(const TLinkDownload& job, TLinkRecord& record) {
  TLinkDownloadResult result;
  const std::string& address = job.MediaURL.empty() ? job.Link : job.MediaURL;
  const auto protocol = GetURLProtocol(address);
  if (protocol != upHTTP && protocol != upHTTPS) {
    result.Error = "only http:// and https:// links can be downloaded";
    return result;
  }
  const auto warn = [&](const std::string& w) {
    if (!w.empty() && job.OnWarning) job.OnWarning(w);
  };

  std::string warning;
  const std::optional<TLinkRecordRow> row = record.Find(job.Link, &warning);
  warn(warning);
  TLinkRecordRow mine;
  mine.Owner = CurrentProcessId();
  bool resume = false;
  // The record is outside input: only a partial file of ours, inside the
  // output folder, may be appended to.
  if (row && row->Partial.extension() == ".part" &&
      IsRegularFileInFolder(row->Partial.string(), job.OutputFolder.string())) {
    resume = true;
    mine.Partial = row->Partial;
    mine.Validators = row->Validators;
  } else {
    std::string error;
    bool reserved = false;
    // Reserved and recorded under the record's lock, so a cleaning run never
    // takes the fresh empty file for a stale one.
    record.Update(
        [&](TLinkRecord::TRows& rows) {
          const std::string partial = ReservePartial(job.OutputFolder, job.FileName, error);
          if (partial.empty()) return;
          reserved = true;
          mine.Partial = partial;
          rows[job.Link] = mine;
        },
        &warning);
    if (!reserved) {
      result.Error =
          fmt::format("cannot create a file in {}: {}", job.OutputFolder.string(), error.empty() ? warning : error);
      return result;
    }
    warn(warning);
  }
  const std::string partial = mine.Partial.string();
  if (job.OnStart) job.OnStart(resume);

  THTTPDownloader downloader(job.Context);
  if (job.Prepare) job.Prepare(downloader);
  downloader.SetStopToken(job.Stop);
  bool fileDone = false;
  bool inUse = false;
  std::string error;
  TProgressThrottle throttle;
  downloader.SetOnProgress([&](TDownloader&, const TDownloadProgress& p) {
    if (job.OnProgress && throttle.ShouldReport(p.Percent)) job.OnProgress(p);
  });
  downloader.SetOnFileDone([&](TDownloader&, const std::string&, std::int64_t) { fileDone = true; });
  downloader.OnError = [&](TDownloader&, TDownloaderErrorKind kind, std::int32_t code, const std::string& m) {
    if (kind != dekRequestFailed || !error.empty()) return;
    if (code == EWOULDBLOCK) inUse = true;
    error = DescribeError(code, m);
  };
  // Kept before the first byte lands: a run killed at any point leaves a
  // record that tells the next one which file the partial belongs to.
  downloader.OnValidators = [&](const TValidators& v) {
    if (v == mine.Validators && row && row->Owner == mine.Owner) return;
    mine.Validators = v;
    std::string w;
    if (!record.Put(job.Link, mine, &w)) warn(w);
  };

  TRequest request = downloader.NextRequest();
  request.URL = address;
  // A link to a page is asked for as a page; any other link is a file, and
  // a login or error page in its place must never be saved as it.
  const std::string extension = AsciiToLower(fs::path(job.FileName).extension().string());
  request.ExpectMedia = extension != ".html" && extension != ".htm";
  request.RangeFrom = resume ? 0 : -1;  // the actual size is read under the partial's lock
  request.Partial = mine.Validators;
  const bool ok = downloader.DownloadFile(std::move(request), partial);
  if (!downloader.RestartReason().empty() && job.OnRestart) job.OnRestart(downloader.RestartReason());

  if (inUse) {
    // Another run owns the partial and its row: leave both alone.
    result.InUseElsewhere = true;
    result.Error = row && row->Owner > 0 && row->Owner != mine.Owner
                       ? fmt::format("{} is being downloaded by another run (process {})", partial, row->Owner)
                       : fmt::format("{} is being downloaded by another run", partial);
    return result;
  }
  std::error_code ec;
  if (!ok || !fileDone || !error.empty()) {
    result.Error = error.empty() ? "the transfer ended before the file was complete" : error;
    std::string w;
    if (fs::file_size(partial, ec) == 0 && !ec) {
      // Nothing to resume: an empty partial file would only litter the folder.
      fs::remove(partial, ec);
      record.Remove(job.Link, &w);
    } else {
      result.Error += fmt::format(" (partial file kept: {}; run the same command again to resume)", partial);
      // The row was written when the answer was accepted, or at reservation.
    }
    warn(w);
    return result;
  }

  TError moveError;
  const std::string stem = FileNameWithoutExt(job.FileName);
  const fs::path saved =
      MoveFileToUniqueName(partial, (job.OutputFolder / stem).string(), job.FileName.substr(stem.size()), &moveError);
  if (saved.empty()) {
    result.Error = moveError.Message;
    return result;
  }
  std::string w;
  if (!record.Remove(job.Link, &w)) warn(w);
  result.Ok = true;
  result.SavedAs = saved;
  const auto size = fs::file_size(saved, ec);
  result.Size = ec ? 0 : static_cast<std::int64_t>(size);
  return result;
}

}  // namespace pelk
