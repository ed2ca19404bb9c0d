// Pelk: the desktop application.
#include <cstdio>

#include <QApplication>

#include "app/application.h"
#include "app/main_window.h"
#include "app/message_dlg.h"
#include "core/file_utils.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  pelk::app::TApplicationContext context(pelk::GetProgramFolder(), pelk::FolderRootsFromEnvironment(),
                                         pelk::app::ParseStartOptions(argc, argv));
  if (const pelk::TError error = context.Initialize(); error.IsSet()) {
    std::fprintf(stderr, "%s\n", error.Message.c_str());
    pelk::app::MessageDlgZq(nullptr, error.Message, {}, pelk::app::mbOK, pelk::app::TMsgDlgType::mtError);
    return 1;
  }
  pelk::app::TReelcastMainForm window(context);
  window.show();
  const int code = qt.exec();
  context.Dispatch().Shutdown();
  return code;
}
