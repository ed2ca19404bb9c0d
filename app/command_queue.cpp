#include "app/command_queue.h"

#include <QString>

#include "core/debug_log.h"

namespace pelk::app {

bool TStartCommandQueue::Submit(const TStartCommand& command, const std::string& sender) {
  DebugLog("WMCOPYDATA()");
  DebugLog("Received message from " + sender);
  if (const std::string why = RefuseCommand(command); !why.empty()) {
    DebugLogFmt("Refused message {}: {}", static_cast<std::uint32_t>(command.Id), why);
    return false;
  }
  if (!ready_) DebugLogFmt("{} kept until the definitions are loaded", CopyMessageName(command.Id));
  pending_.push_back(command);
  if (ready_ && !busy_) Drain();
  return true;
}

void TStartCommandQueue::SetReady() {
  if (ready_) return;
  ready_ = true;
  if (!busy_) Drain();
}

void TStartCommandQueue::Drain() {
  // A command may run an event loop (a confirmation box) in which more
  // commands arrive: they join the end of the queue and wait their turn
  // instead of running inside the one before them.
  busy_ = true;
  while (!pending_.empty()) {
    const TStartCommand command = pending_.front();
    pending_.pop_front();
    Execute(command);
  }
  busy_ = false;
}

void TStartCommandQueue::Execute(const TStartCommand& command) {
  DebugLog(CopyMessageName(command.Id));
  if (CopyMessageHasText(command.Id)) DebugLog(command.Text);
  const QString text = QString::fromStdString(command.Text);
  switch (command.Id) {
    case TCopyMessage::Activate: target_.ActivateFromOtherCopy(); break;
    case TCopyMessage::AddLink: target_.AddLinks({text}); break;
    case TCopyMessage::StartDownload:
      target_.ActivateFromOtherCopy();
      target_.StartAll();
      break;
    case TCopyMessage::AddXml:
      if (!target_.LoadBatchFile(text)) DebugLog("The batch file was not loaded");
      break;
    case TCopyMessage::Clear: target_.ClearList(); break;
    case TCopyMessage::Terminate:
      target_.ActivateFromOtherCopy();
      target_.AbortAll();
      break;
  }
  DebugLogFmt("{} handled", CopyMessageName(command.Id));
}

}  // namespace pelk::app
