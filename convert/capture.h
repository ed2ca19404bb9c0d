#pragma once
// Stream capture: the converter tool copies a stream (mms, rtsp, rtmp, tcp,
// udp, a local file, or an HLS playlist over http/https) into a file without
// re-encoding. To the engine and the job a capture is a downloader like any
// other: the same calls, the same three events.
//
// Threads: Download runs on the caller's thread, and every event (progress,
// file done, error) is raised there. Cancel, Pause and Resume may come from
// any other thread.
#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "convert/video_converter.h"
#include "download/downloader.h"

namespace pelk {

// The converter driver of a capture: its output names are tied to the
// downloader's target file.
class TFFMPEGVideoDownloader : public TVideoConverter {
 public:
  using TVideoConverter::TVideoConverter;

  std::string TargetFile;
  // The temporary file's extension, with its dot; it also picks the container.
  std::string CaptureExtension;
  bool HLS = false;
  bool LocalFile = false;  // a "file:" address

  // The folder of the target, whatever the argument.
  void SetOutputFolder(const std::string& folder) override;

 protected:
  std::string GetTempFileName() override;
  std::string GetOutputFileName() override { return TargetFile; }
  // Replaces the target, which the job reserved for this capture; only a
  // complete capture ever gets there.
  bool DeliverOutput() override;
  std::vector<std::string> InputOptions() const override;
  std::vector<std::string> OutputOptions() const override;
  std::string ToolInput() const override { return SourceFile; }
};

class TFFMPEGDownload : public TDownloader {
 public:
  explicit TFFMPEGDownload(std::string toolPath = FindConverterTool());

  std::string GetURL() const override { return driver_.SourceFile; }
  // The tool's input for the address (ConverterInput) and the capture extension.
  void SetURL(std::string_view url) override;
  std::string GetFileName() const override { return driver_.TargetFile; }
  void SetFileName(std::string_view path) override { driver_.TargetFile = std::string(path); }
  TProgressEvent GetOnProgress() const override { return onProgress_; }
  void SetOnProgress(TProgressEvent handler) override { onProgress_ = std::move(handler); }
  TFileDoneEvent GetOnFileDone() const override { return onFileDone_; }
  void SetOnFileDone(TFileDoneEvent handler) override { onFileDone_ = std::move(handler); }

  bool IsBusy() const override { return driver_.IsRunning(); }
  bool IsStreamCapture() const override { return true; }
  // The capture. On failure OnError gets dekCaptureFailed with the tool's last
  // error line; after Cancel it gets dekCancelled. Raises ERedirectorError when
  // the tool cannot be started.
  bool Capture() override;

  // A new capture may follow a cancelled one.
  void Reset() override { stop_ = std::stop_source(); }
  // The unit of work's stop: a requested stop cancels as Cancel does.
  void SetStopToken(std::stop_token stop) override { external_ = std::move(stop); }
  void Cancel() override;
  void Pause() override { driver_.Pause(); }
  void Resume() override { driver_.Resume(); }
  // Every capture starts anew: there is nothing to resume.
  bool Download(bool resumeIfExists) override;
  bool DownloadToStrings(std::vector<std::string>& lines, int codePage) override;

  // A "file:" address reads the local disk. Addresses from web pages must not:
  // only the owner of a link the user typed turns this on.
  void SetAllowLocalFiles(bool allow) override { allowLocalFiles_ = allow; }
  void SetPriority(std::int32_t priority) { driver_.SetPriority(priority); }
  TFFMPEGVideoDownloader& Driver() { return driver_; }

 private:
  TFFMPEGVideoDownloader driver_;
  TProgressEvent onProgress_;
  TFileDoneEvent onFileDone_;
  std::stop_source stop_;
  std::stop_token external_;
  bool allowLocalFiles_ = false;
};

// The last four characters when they start with a dot, else the protocol's
// default (".wmv" mms, ".rm" rtsp, ".flv" rtmp, ".ts" HLS); empty otherwise.
std::string GetCaptureExtension(std::string_view url);
// An http(s) address whose path ends in ".m3u8".
bool IsHLSAddress(std::string_view url);
// What the capture serves: the stream protocols and local files (by
// TURLProtocol code), plus HLS playlists (by address).
bool IsCaptureProtocol(std::uint8_t protocol);
bool IsCaptureAddress(std::string_view url);

// Fills the downloader factory's hook with the capture: every stream protocol
// and local files, plus HLS playlists over http/https. Called once by a front
// end at start-up; `toolSetting` is the converter path setting (empty: find it).
void RegisterCaptureDownloaders(std::string toolSetting = {});

}  // namespace pelk
