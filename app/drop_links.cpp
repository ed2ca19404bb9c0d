/*
 * Turns a drop of local files and folders into links: eventFilter gathers the dropped local paths,
 * CollectDroppedMedia walks folders and keeps the files whose extension IsMediaFileName finds in
 * kMediaExtensions, and FileLink turns each kept file into a link. All links from one drop reach
 * the target in a single AddLinks call.
 */
#include "app/drop_links.h"

#include <system_error>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "app/start_commands.h"
#include "core/ascii.h"
#include "core/url.h"

namespace pelk::app {

bool IsMediaFileName(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // The extension includes its dot, so an empty one and a bare "." are refused; "clip.mkv" gives
  // ";.mkv;", which FindNoCase looks for in the upper-case list.
  if (ext.size() < 2) return false;
  return FindNoCase(kMediaExtensions, ";" + ext + ";") != std::string_view::npos;
}

std::vector<std::filesystem::path> CollectDroppedMedia(const std::vector<std::filesystem::path>& items) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  for (const fs::path& item : items) {
    std::error_code ec;
    if (fs::is_directory(item, ec)) {
      // Directory symlinks below the top are listed but never entered (the
      // iterator's default), so a loop of links ends the walk at its first link.
      fs::recursive_directory_iterator it(item, fs::directory_options::skip_permission_denied, ec);
      for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A separate code, so an entry whose type cannot be read is only skipped, while an error
        // from increment ends the whole walk.
        std::error_code fileEc;
        if (it->is_regular_file(fileEc) && IsMediaFileName(it->path())) out.push_back(it->path());
      }
    } else if (fs::is_regular_file(item, ec) && IsMediaFileName(item)) {
      out.push_back(item);
    }
  }
  return out;
}

std::string FileLink(const std::filesystem::path& path) { return NormalizeURL(FilePathToURL(path.string())); }

void TDropLinksFilter::Attach(QWidget* window) {
  window->setAcceptDrops(true);
  window->installEventFilter(this);
}

bool TDropLinksFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::DragEnter) {
    auto* drag = static_cast<QDragEnterEvent*>(event);
    // A drag without URLs goes on to the base filter and is not accepted.
    if (drag->mimeData()->hasUrls()) {
      drag->acceptProposedAction();
      return true;
    }
  } else if (event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    std::vector<std::filesystem::path> items;
    // Only local-file URLs are kept; other URLs in the same drop are ignored.
    for (const QUrl& url : drop->mimeData()->urls())
      if (url.isLocalFile()) items.emplace_back(url.toLocalFile().toStdString());
    QStringList links;
    for (const auto& file : CollectDroppedMedia(items)) links << QString::fromStdString(FileLink(file));
    if (!links.isEmpty()) target_.AddLinks(links);
    // The drop is accepted and consumed even when it held no media file.
    drop->acceptProposedAction();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace pelk::app
