#pragma once
// One file over several connections. The video transfer hands a file over
// when its first answer shows it can be split (a known size of at least
// kMinSegmentedSize, ranges, a strong validator); the ranges still missing
// are split among the connections, which write into one preallocated partial
// at their offsets. When a connection ends, the largest range still running
// is halved, so no connection sits idle while another crawls.
//
// Every answer must be a 206 for the asked range with the same validators and
// total and no web page; anything else ends the split: the verified prefix is
// kept and the caller goes on with one connection. The ranges that are done
// are kept with the partial's validators (download/partial_download.h), so a
// paused, stopped or killed run resumes only what is missing.
//
// Threads: Run on the job's thread; the callbacks it is given are asked from
// there.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "download/downloader.h"
#include "download/http_downloader.h"
#include "download/request.h"

namespace pelk {

inline constexpr std::int64_t kMinSegmentedSize = 4ll << 20;

// Whether an answer shows a file that several connections may share.
bool CanSplit(const TAnswerFacts& facts);

struct TSegmentedJob {
  const THTTPDownloader* Prototype = nullptr;  // sends the requests its way, cookies included
  TRequest Request;                            // Partial: what every answer must carry (its Total is the size)
  std::string Path;
  // Without a record of done ranges beside the partial: how many bytes at its
  // start are verified (where the answer that showed the split began). What
  // lies past them is never taken for data.
  std::int64_t VerifiedPrefix = 0;
  int Connections = 4;
  int PerServerCap = 8;  // connections to one server across all running transfers
  std::function<void(const TDownloadProgress&)> OnProgress;
  std::function<bool()> Paused;   // polled; a pause holds every connection
  std::function<bool()> Aborted;  // polled, besides the stop token
};

struct TSegmentedResult {
  enum class TKind { Done, OneConnection, Failed, Cancelled };
  TKind Kind = TKind::Failed;
  TTransferFailure Failure;  // Failed: the status and whether another try may help
  std::int32_t Code = 0;     // Failed: the system error number, else 0
  std::string Message;       // Failed: what happened; OneConnection: why the split ended
  std::string ContentType;
};

TSegmentedResult RunSegmented(const TSegmentedJob& job, std::stop_token stop);

// A partial with holes that is to go on with one connection: cut to the
// prefix that is done and keep only its validators. Returns that size.
std::int64_t KeepDonePrefix(const std::string& path);

}  // namespace pelk
