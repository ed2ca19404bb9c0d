#pragma once
// One direct link downloaded into an output folder, resumable across runs:
// reserve a partial file (or take the one the record names), fetch into it
// with the partial's validators, keep the record of unfinished work up to
// date, and move the finished file to a free name. pelk-cli drives it; the
// scheduler will grow out of it.
//
// Threads: runs synchronously on the calling thread, which also receives the
// events. Stop through `Stop`.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "download/downloader.h"
#include "download/http_downloader.h"
#include "jobs/link_record.h"

namespace pelk {

struct TLinkDownload {
  std::string Link;
  // The address fetched, when the link is a page resolved to its video; empty: Link.
  std::string MediaURL;
  // Sets the downloader up before the request (a definition's headers, its page cookies).
  std::function<void(THTTPDownloader&)> Prepare;
  std::filesystem::path OutputFolder;  // absolute
  std::string FileName;                // the final name wanted inside OutputFolder
  TDownloaderContext Context;          // settings snapshot and trace for the transfer
  std::stop_token Stop;

  // Before the request: whether an earlier partial is being resumed.
  std::function<void(bool resuming)> OnStart;
  // Coalesced: when the percent moves, or a few times a second.
  std::function<void(const TDownloadProgress&)> OnProgress;
  // The partial turned out not to be this file; the download starts over.
  std::function<void(const std::string& reason)> OnRestart;
  // A change of the record failed; the download goes on (a resume may be lost).
  std::function<void(const std::string& warning)> OnWarning;
};

struct TLinkDownloadResult {
  bool Ok = false;
  std::filesystem::path SavedAs;  // on success
  std::int64_t Size = 0;          // on success
  std::string Error;              // on failure, for the user; links in it are masked
  // Another run holds this link's partial file; nothing was touched.
  bool InUseElsewhere = false;
};

TLinkDownloadResult DownloadLink(const TLinkDownload& job, TLinkRecord& record);

}  // namespace pelk
