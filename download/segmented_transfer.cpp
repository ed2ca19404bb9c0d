/*
 * Downloads one file over several HTTP range connections at once into a preallocated partial,
 * driving libcurl's multi interface from one loop. Run loads the done ranges (the kept segments,
 * else a verified prefix), records them, preallocates, takes connections from THostGate and calls
 * Transfer. Transfer splits the missing bytes among the granted connections. When a connection
 * finishes, its range joins done_, and Refill gives the free slot a pending range or half of the
 * largest running one. Each answer is checked at its first body byte. A foreign answer ends the
 * run as OneConnection, and KeepDonePrefix then cuts the partial back to its contiguous start.
 */
#include "download/segmented_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "core/platform/partial_file.h"
#include "core/url.h"
#include "download/host_gate.h"
#include "download/internal/http_fields.h"
#include "download/internal/progress.h"
#include "download/partial_download.h"

namespace pelk {
namespace {

using TClock = std::chrono::steady_clock;

// A range is halved for an idle connection only while both halves are worth
// a request of their own.
constexpr std::int64_t kMinPiece = 1ll << 20;
// How often the done ranges are saved, so that a killed run resumes from at most a second ago.
constexpr auto kSaveEvery = std::chrono::seconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Lets unique_ptr release the multi handle with curl_multi_cleanup.
struct TMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

class TEngine;

// One connection and the range it fills.
struct TConn {
  TEngine* Engine = nullptr;
  std::unique_ptr<TRangeHandle> Owner;
  std::int64_t Start = 0;  // where this connection's range began
  std::int64_t Pos = 0;    // the next byte it writes
  std::int64_t End = 0;    // exclusive; lowered when the range is halved
  std::string Range;       // kept alive for CURLOPT_RANGE
  std::string StatusLine, ContentRange, ETag, LastModified;
  bool Checked = false;     // the answer's head was checked at its first byte
  bool ReachedEnd = false;  // stopped by us at End
  bool Foreign = false;     // the answer is not (or no longer) this file
  std::string ForeignReason;
  bool WriteFailed = false;
};

// Sorts by Begin, drops empty spans, and joins spans that overlap or touch:
// {200,300},{0,100},{100,150} becomes {0,150},{200,300}.
void MergeInto(std::vector<TByteSpan>& spans) {
  std::sort(spans.begin(), spans.end(), [](const TByteSpan& a, const TByteSpan& b) { return a.Begin < b.Begin; });
  std::vector<TByteSpan> merged;
  for (const auto& s : spans) {
    if (s.End <= s.Begin) continue;
    if (!merged.empty() && s.Begin <= merged.back().End)
      merged.back().End = std::max(merged.back().End, s.End);
    else
      merged.push_back(s);
  }
  spans = std::move(merged);
}

// Expects done sorted and merged, as MergeInto leaves it. Done {0,100},{200,300} with total 1000
// gives {100,200},{300,1000}; an empty done gives {0,total}.
std::vector<TByteSpan> Missing(const std::vector<TByteSpan>& done, std::int64_t total) {
  std::vector<TByteSpan> out;
  std::int64_t at = 0;
  for (const auto& s : done) {
    if (s.Begin > at) out.push_back({at, s.Begin});
    at = std::max(at, s.End);
  }
  if (at < total) out.push_back({at, total});
  return out;
}

class TEngine {
 public:
  // The job is held by reference, so it must outlive the engine.
  TEngine(const TSegmentedJob& job, std::stop_token stop) : job_(job), stop_(std::move(stop)) {}

  TSegmentedResult Run() {
    const TValidators& v = job_.Request.Partial;
    total_ = v.Total;
    TError error;
    if (!file_.Open(job_.Path, error)) return Fail(error.Code, error.Message);
    // Kept segments are taken over the file's size, since a file with holes is preallocated to its
    // full size.
    if (auto kept = ReadPartialSegments(job_.Path)) {
      done_ = std::move(*kept);
    } else {
      // A plain prefix from one connection, as far as the answer vouched for it.
      const std::int64_t have = std::min({file_.Size(), total_, job_.VerifiedPrefix});
      if (have > 0) done_.push_back({0, have});
    }
    MergeInto(done_);
    // The record of what is done goes first: a run killed after the file
    // grew to its full size must not take the holes for data.
    if (!WritePartialSegments(job_.Path, v, done_, &error)) return Fail(error.Code, error.Message);
    if (!file_.Preallocate(total_)) return Fail(file_.LastError(), WriteErrorText(file_.LastError()));
    // Bytes present before this run, so progress counts only what this run adds on top of them.
    for (const auto& s : done_) doneAtStart_ += s.End - s.Begin;

    const TURIParts parts = ParseURI(job_.Request.URL);
    // host:port is the key THostGate counts connections by; granted_ is what it allows, which may
    // be fewer than asked.
    server_ = parts.Host + ":" + parts.Port;
    granted_ = THostGate::Instance().TakeConnections(server_, std::max(1, job_.Connections), job_.PerServerCap);
    TSegmentedResult result = Transfer();
    // Connections go back to the gate only after Transfer has ended every transfer.
    THostGate::Instance().ReleaseConnections(server_, granted_);
    conns_.clear();
    return result;
  }

  // libcurl calls this once per header line. A new status line, such as one after a redirect,
  // clears the fields, so only the last answer's headers are kept. value(14) skips
  // "content-range:" or "last-modified:" and trims the rest.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& c = *static_cast<TConn*>(self);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const auto value = [&](std::size_t skip) { return std::string(TrimView(line.substr(skip))); };
    if (StartsWithNoCase(line, "HTTP/")) {
      c.StatusLine = std::string(line);
      c.ContentRange.clear();
      c.ETag.clear();
      c.LastModified.clear();
    } else if (StartsWithNoCase(line, "content-range:")) {
      c.ContentRange = value(14);
    } else if (StartsWithNoCase(line, "etag:")) {
      c.ETag = value(5);
    } else if (StartsWithNoCase(line, "last-modified:")) {
      c.LastModified = value(14);
    }
    return n;
  }

  // A return other than the byte count makes libcurl abort that transfer with a write error.
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& c = *static_cast<TConn*>(self);
    return c.Engine->Write(c, data, size * count);
  }

 private:
  static std::string WriteErrorText(int err) { return std::string("Cannot write the file: ") + std::strerror(err); }

  TSegmentedResult Fail(std::int32_t code, std::string message) {
    TSegmentedResult r;
    r.Kind = TSegmentedResult::TKind::Failed;
    r.Code = code;
    r.Message = std::move(message);
    return r;
  }

  // Stays 0 when no answer has arrived yet.
  long Status(const TConn& c) const {
    long status = 0;
    curl_easy_getinfo(c.Owner->Handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // The answer of a range must be this file's bytes at this offset.
  bool Check(TConn& c) {
    c.Checked = true;
    const long status = Status(c);
    // Not marked Foreign: Write returns 0, and the end of the transfer reports the status as a
    // failure.
    if (status >= 300) return false;  // an error answer: its body is not read, the end says why
    const TValidators& v = job_.Request.Partial;
    const char* type = nullptr;
    curl_easy_getinfo(c.Owner->Handle, CURLINFO_CONTENT_TYPE, &type);
    std::int64_t start = -1, total = -1;
    // Checked in order: a 200 instead of 206, then the start and total parsed from Content-Range
    // against c.Pos and total_, then the kept validators, then an HTML body. Asking for 1000-1999
    // of 5000 bytes needs "bytes 1000-1999/5000".
    if (status != 206)
      c.ForeignReason = "the server sent the whole file for a range";
    else if (!ParseContentRange(c.ContentRange, start, total) || start != c.Pos || total != total_)
      c.ForeignReason = "the server sent another range or total (" + c.ContentRange + ")";
    else if ((!v.ETag.empty() && c.ETag != v.ETag) || (!v.LastModified.empty() && c.LastModified != v.LastModified))
      c.ForeignReason = "the file on the server changed during the download";
    else if (type && MediaType(type) == "text/html")
      c.ForeignReason = "the server sent a web page for a range";
    if (c.ForeignReason.empty()) {
      // The content type reported is the one from the last answer that was accepted.
      contentType_ = type ? type : "";
      return true;
    }
    c.Foreign = true;
    return false;
  }

  std::size_t Write(TConn& c, const char* data, std::size_t n) {
    if (!c.Checked && !Check(c)) return 0;
    if (c.Foreign) return 0;
    // Bytes past End are never written. With Pos 900, End 1000 and n 300, 100 bytes are written
    // and 0 is returned, which stops the transfer.
    const std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(n), c.End - c.Pos);
    if (take > 0) {
      if (!file_.WriteAt(c.Pos, data, static_cast<std::size_t>(take))) {
        c.WriteFailed = true;
        return 0;
      }
      c.Pos += take;
      received_ += take;
    }
    if (c.Pos >= c.End) {
      // The range was halved under this connection: its part is done here.
      c.ReachedEnd = true;
      // When the chunk ends exactly at End, n is returned; the next call then takes 0 bytes and
      // stops the transfer.
      if (take < static_cast<std::int64_t>(n)) return 0;
    }
    return n;
  }

  bool Start(std::int64_t from, std::int64_t to) {
    auto c = std::make_unique<TConn>();
    c->Engine = this;
    c->Owner = job_.Prototype->MakeRangeHandle(job_.Request);
    c->Start = c->Pos = from;
    c->End = to;
    // The Range header is inclusive: [0, 1048576) is sent as "0-1048575".
    c->Range = std::to_string(from) + "-" + std::to_string(to - 1);
    CURL* h = c->Owner->Handle;
    curl_easy_setopt(h, CURLOPT_RANGE, c->Range.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TEngine::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, c.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TEngine::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, c.get());
    // Lets the loop find the TConn again from the easy handle of a finished message.
    curl_easy_setopt(h, CURLOPT_PRIVATE, c.get());
    // On failure the TConn and its handle are freed as c goes out of scope.
    if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK) return false;
    conns_.push_back(std::move(c));
    return true;
  }

  void Stop(TConn& c) { curl_multi_remove_handle(multi_.get(), c.Owner->Handle); }

  // The handle leaves the multi before erase destroys the TConn. Whatever the connection wrote
  // joins done_.
  void Remove(TConn* c) {
    Stop(*c);
    if (c->Pos > c->Start) done_.push_back({c->Start, c->Pos});
    conns_.erase(std::find_if(conns_.begin(), conns_.end(), [c](const auto& p) { return p.get() == c; }));
    MergeInto(done_);
  }

  // Work for a connection that just ended: a range nobody holds, else the
  // second half of the largest range still running.
  void Refill() {
    // Pending ranges are handed out in order first. Then the largest remaining range is split, but
    // only while it holds at least 2 MiB. Pos 0 and End 5 MiB leave the old connection [0, 2.5
    // MiB) and start [2.5 MiB, 5 MiB).
    while (static_cast<int>(conns_.size()) < granted_) {
      if (!pending_.empty()) {
        const TByteSpan s = pending_.front();
        pending_.erase(pending_.begin());
        if (!Start(s.Begin, s.End)) return;
        continue;
      }
      TConn* largest = nullptr;
      for (const auto& c : conns_)
        if (!largest || c->End - c->Pos > largest->End - largest->Pos) largest = c.get();
      if (!largest || largest->End - largest->Pos < 2 * kMinPiece) return;
      const std::int64_t mid = largest->Pos + (largest->End - largest->Pos) / 2;
      const std::int64_t end = largest->End;
      largest->End = mid;
      if (!Start(mid, end)) {
        // When the new connection cannot start, the old one keeps its whole range.
        largest->End = end;
        return;
      }
    }
  }

  // done_ plus what each live connection has written so far, merged.
  std::vector<TByteSpan> DoneNow() const {
    std::vector<TByteSpan> spans = done_;
    for (const auto& c : conns_)
      if (c->Pos > c->Start) spans.push_back({c->Start, c->Pos});
    MergeInto(spans);
    return spans;
  }

  // The write's failure is not reported; the next save tries again.
  void Save() { WritePartialSegments(job_.Path, job_.Request.Partial, DoneNow()); }

  void Progress(TClock::time_point began) {
    if (!job_.OnProgress) return;
    TDownloadProgress p;
    p.ContentType = contentType_;
    ComputeProgress(doneAtStart_, received_, total_,
                    std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - began).count(), p);
    job_.OnProgress(p);
  }

  bool Interrupted() const { return stop_.stop_requested() || (job_.Aborted && job_.Aborted()); }

  // Ends every connection and keeps what is done; `kind` says how the caller goes on.
  TSegmentedResult End(TSegmentedResult result) {
    while (!conns_.empty()) Remove(conns_.back().get());
    Save();
    if (result.Kind == TSegmentedResult::TKind::OneConnection) {
      file_.Close();
      KeepDonePrefix(job_.Path);
    }
    return result;
  }

  TSegmentedResult Transfer() {
    multi_.reset(curl_multi_init());
    // A null from curl_multi_init is reported as an allocation failure.
    if (!multi_) throw std::bad_alloc();
    // The missing ranges, halved largest first until every connection has one.
    pending_ = Missing(done_, total_);
    // 10 MiB missing and 4 connections: {0,10} becomes {0,5},{5,10}, then {0,2.5},{2.5,5},{5,10},
    // then {5,7.5},{7.5,10}. max_element takes the first largest, and inserting right after it
    // keeps the order.
    while (static_cast<int>(pending_.size()) < granted_) {
      auto largest = std::max_element(pending_.begin(), pending_.end(), [](const TByteSpan& a, const TByteSpan& b) {
        return a.End - a.Begin < b.End - b.Begin;
      });
      if (largest == pending_.end() || largest->End - largest->Begin < 2 * kMinPiece) break;
      const TByteSpan second{largest->Begin + (largest->End - largest->Begin) / 2, largest->End};
      largest->End = second.Begin;
      pending_.insert(largest + 1, second);
    }
    Refill();
    const auto began = TClock::now();
    auto saved = began;
    auto reported = began;
    TSegmentedResult result;
    for (;;) {
      if (Interrupted()) {
        result.Kind = TSegmentedResult::TKind::Cancelled;
        return End(result);
      }
      // While paused, libcurl is not driven, so no bytes arrive, but the connections stay added.
      if (job_.Paused && job_.Paused()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        TConn* c = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &c);
        const CURLcode rc = msg->data.result;
        if (c->Foreign) {
          result.Kind = TSegmentedResult::TKind::OneConnection;
          result.Message = c->ForeignReason;
          return End(result);
        }
        if (c->WriteFailed) {
          const int err = file_.LastError();
          return End(Fail(err, WriteErrorText(err)));
        }
        // ReachedEnd covers a transfer stopped by Write at a lowered End. A clean finish with
        // fewer bytes than the range is not complete.
        const bool complete = c->ReachedEnd || (rc == CURLE_OK && c->Pos == c->End);
        if (!complete) {
          // The connection broke or the server refused: the caller decides on
          // another try, which resumes from what is done.
          const long status = Status(*c);
          result = Fail(0, std::string(c->Owner->Error[0] ? c->Owner->Error : curl_easy_strerror(rc)));
          result.Failure.Server = server_;
          // The message is the status line after its first space: "HTTP/1.1 503 Service
          // Unavailable" gives "503 Service Unavailable".
          if (status >= 300) {
            result.Failure.Status = static_cast<std::int32_t>(status);
            result.Failure.Transient = status == 408 || status == 429 || status >= 500;
            std::string_view line = c->StatusLine;
            const auto sp = line.find(' ');
            result.Message = std::string(sp == std::string_view::npos ? line : TrimView(line.substr(sp + 1)));
            result.Code = static_cast<std::int32_t>(status);
          } else {
            // A transport error is retried, except TLS connect and peer verification errors; the
            // OS errno becomes the code.
            result.Failure.Transient = rc != CURLE_SSL_CONNECT_ERROR && rc != CURLE_PEER_FAILED_VERIFICATION;
            long os = 0;
            curl_easy_getinfo(c->Owner->Handle, CURLINFO_OS_ERRNO, &os);
            result.Code = static_cast<std::int32_t>(os);
            result.Message = "A connection to " + ParseURI(job_.Request.URL).Host + " broke off: " + result.Message;
          }
          return End(result);
        }
        Remove(c);
        Refill();
      }
      // This is also reached when Refill could start no connection at all, which leaves bytes
      // missing.
      if (conns_.empty()) {
        if (!Missing(done_, total_).empty()) return End(Fail(0, "the server ended the ranges early"));
        // Data is synced before the validators drop the "Done:" line; that order keeps the record
        // from calling unsynced bytes done.
        if (!file_.Sync()) return End(Fail(file_.LastError(), WriteErrorText(file_.LastError())));
        // Whole now: the partial is an ordinary file again.
        WritePartialValidators(job_.Path, job_.Request.Partial);
        Progress(began);
        result.Kind = TSegmentedResult::TKind::Done;
        result.ContentType = contentType_;
        return result;
      }
      const auto now = TClock::now();
      if (now - saved >= kSaveEvery) {
        Save();
        saved = now;
      }
      if (now - reported >= kProgressEvery) {
        Progress(began);
        reported = now;
      }
      // Waits up to 100 ms for socket activity, so the stop, pause, save and progress checks run
      // at least that often.
      curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr);
    }
  }

  const TSegmentedJob& job_;
  std::stop_token stop_;
  TPartialFile file_;
  std::unique_ptr<CURLM, TMultiDeleter> multi_;
  std::vector<std::unique_ptr<TConn>> conns_;
  std::vector<TByteSpan> done_;
  std::vector<TByteSpan> pending_;
  std::int64_t total_ = 0;
  // Used only by progress, with received_ counting the bytes this run wrote.
  std::int64_t doneAtStart_ = 0;
  std::int64_t received_ = 0;
  std::string server_;
  int granted_ = 1;
  std::string contentType_;
};

}  // namespace

// Splitting needs range support, a size of at least kMinSegmentedSize, and an If-Range value (a
// strong ETag or Last-Modified) to check each range's answer against. An HTML answer is never
// split.
bool CanSplit(const TAnswerFacts& facts) {
  return facts.AcceptsRanges && facts.Total >= kMinSegmentedSize && !facts.Validators.IfRange().empty() &&
         MediaType(facts.ContentType) != "text/html";
}

TSegmentedResult RunSegmented(const TSegmentedJob& job, std::stop_token stop) {
  TEngine engine(job, std::move(stop));
  return engine.Run();
}

// Returns the prefix length, or -1 when the record or the file cannot be read. Done
// {0,3000},{5000,6000} truncates the file to 3000 bytes; done {100,200} truncates it to 0.
// Rewriting the validators drops the "Done:" line, leaving a plain prefix.
std::int64_t KeepDonePrefix(const std::string& path) {
  const auto done = ReadPartialSegments(path);
  const auto validators = ReadPartialValidators(path);
  if (!done || !validators) return -1;
  const std::int64_t prefix = !done->empty() && done->front().Begin == 0 ? done->front().End : 0;
  TPartialFile file;
  TError error;
  if (!file.Open(path, error) || !file.TruncateAt(prefix)) return -1;
  WritePartialValidators(path, *validators);
  return prefix;
}

}  // namespace pelk
