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
  // A command that arrives while the queue replays (a nested event loop in a
  // dialog) waits its turn behind the rest.
  if (!ready_ || replaying_) {
    pending_.push_back(command);
    DebugLogFmt("{} kept until the definitions are loaded", CopyMessageName(command.Id));
    return true;
  }
  Execute(command);
  return true;
}

void TStartCommandQueue::SetReady() {
  if (ready_) return;
  ready_ = true;
  replaying_ = true;
  // By index: a command executed here may run an event loop that submits more.
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const TStartCommand command = pending_[i];
    Execute(command);
  }
  pending_.clear();
  replaying_ = false;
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
