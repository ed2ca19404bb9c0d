#pragma once
// The program's message box and folder chooser.
//
// Threads: main thread only. Both run a modal loop.
#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace pelk::app {

// Button sets, combined with |.
enum TMsgDlgBtn : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
};
using TMsgDlgButtons = unsigned;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The message box kinds of the system the program was first written for; the
// results keep their numbers (callers compare against them).
enum class TMessageBoxKind { OK, OKCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7
};
enum class TMessageIcon { None, Warning, Error, Information, Question };

// Exactly the sets Yes+No, Yes+No+Cancel, OK+Cancel, Retry+Cancel and
// Abort+Retry+Ignore have their own kind; any other set is a plain OK box.
TMessageBoxKind MessageBoxKindFor(TMsgDlgButtons buttons);
TMessageIcon MessageIconFor(TMsgDlgType type);
// The caption key of a dialog type ("cSDlgTypeWarning", ...); empty for mtCustom.
const char* DialogTypeCaptionKey(TMsgDlgType type);

// The box MessageDlgZq shows (not yet run); the caller owns it. An empty
// caption takes the dialog type's caption.
QMessageBox* BuildMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                             TMsgDlgButtons buttons, TMsgDlgType type);
// The result number of the button that closed the box (mrCancel when closed
// without a button).
int MessageBoxResult(const QMessageBox& box);

// Logs `MessageDlgZq("text", "caption")`, shows the box modally and returns
// the result number (mrYes, mrOk, ...).
int MessageDlgZq(QWidget* owner, const std::string& text, const std::string& caption, TMsgDlgButtons buttons,
                 TMsgDlgType type);

// Tests answer message boxes through this instead of a modal loop. Null
// restores the real box. The hook gets the same arguments and returns the result.
using TMessageDlgHook =
    std::function<int(const std::string& text, const std::string& caption, TMsgDlgButtons buttons, TMsgDlgType type)>;
void SetMessageDlgHook(TMessageDlgHook hook);

// The folder chooser: caption "Browse for Folder", the prompt above the list
// ("Select folder" without one), centred on the screen's work area, starting
// in `folder` when it is not empty. On confirmation `folder` becomes the
// chosen path, trimmed, and the result is true; on cancel it is unchanged.
// `options` is accepted for its callers; the folder list always offers
// making a new folder.
bool SelectFolder(QWidget* owner, const std::string& prompt, std::string& folder, unsigned options = 0);

}  // namespace pelk::app
