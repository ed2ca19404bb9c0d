/*
 * Runs a TVideoConverter's Encode on the worker thread and turns its progress callbacks into
 * throttled posts to the main thread. The outcome is gathered in result_, which Ended hands to
 * OnDone. ReportFailure marks result_ as failed with a message.
 */
#include "convert/conversion_worker.h"

namespace pelk {

TConversionWorker::TConversionWorker(Dispatcher& dispatcher, std::unique_ptr<TVideoConverter> converter)
    : TWorker(dispatcher), converter_(std::move(converter)) {}

// Execute uses the converter: stop and join before it goes.
TConversionWorker::~TConversionWorker() { StopAndJoin(); }

void TConversionWorker::PauseConversion() {
  // The worker is held first and the tool second; ResumeConversion lets the tool go first and the
  // worker last.
  Pause();
  converter_->Pause();
}

void TConversionWorker::ResumeConversion() {
  converter_->Resume();
  Resume();
}

void TConversionWorker::Execute(std::stop_token stop) {
  TProgressThrottle throttle;
  converter_->OnProgress = [this, &throttle](TVideoConverter&, std::int32_t position, std::int32_t duration) {
    // The product is computed in 64 bits because 30,000,000 ms times 100 would overflow 32 bits;
    // an unknown duration (0) reports -1.
    const int percent = duration > 0 ? static_cast<int>(static_cast<std::int64_t>(position) * 100 / duration) : -1;
    if (!throttle.ShouldReport(percent)) return;
    // The values are captured by copy because the post runs later, on the main thread.
    Post([this, position, duration] {
      if (OnProgress) OnProgress(position, duration);
    });
  };
  try {
    result_.Ok = converter_->Encode(stop);
  } catch (...) {
    converter_->OnProgress = nullptr;  // it holds the throttle of this call
    throw;
  }
  converter_->OnProgress = nullptr;
  result_.Stopped = converter_->WasStopped();
  result_.OutputFile = converter_->OutputFile;
  // The error text is taken only on failure, from the tool's last output line.
  if (!result_.Ok) result_.Error = converter_->LastOutputLine();
}

void TConversionWorker::ReportFailure(const std::string& message) {
  result_.Ok = false;
  result_.Error = message;
}

void TConversionWorker::Ended() {
  if (OnDone) OnDone(result_);
}

}  // namespace pelk
