#pragma once
// Files and folders dropped on the window become links: every media file of a
// dropped folder and its sub-folders, and each dropped media file.
//
// Threads: main thread (the collection reads folders; a drop is the user's
// own, small enough to walk there).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

namespace pelk::app {

class TStartCommandTarget;

// The program's list of media extensions, ";"-separated with a leading and a
// trailing ";", upper case.
inline constexpr std::string_view kMediaExtensions =
    ";.AVI;.AVS;.MPG;.MPE;.MPEG;.M1V;.M2V;.M2P;.VOB;.MPE;.ASF;.WMV;.ASX;.WAX;.MOV;.RM;.RMVB;.FLV;.MP4;.TIVO;.MKV;"
    ".MP3;.WAV;.OGG;.WMA;.AIFF;.MPC;.FLAC;.AAC;.APE;.MID;.MIDI;.M4A;.MKA;.WAVE;";

// ";" + extension + ";" occurs in the list, compared without letter case; a
// name without an extension is refused.
bool IsMediaFileName(const std::filesystem::path& path);

// The media files among the dropped items, folders walked to every depth. A
// symbolic link to a folder is not entered, so a link loop cannot hold the
// walk; an unreadable folder is skipped. Files in walk order.
std::vector<std::filesystem::path> CollectDroppedMedia(const std::vector<std::filesystem::path>& items);

// "file:///" + path, normalised as every link is.
std::string FileLink(const std::filesystem::path& path);

// Accepts drags of local files on the watched window and hands the media
// files to the target as links.
class TDropLinksFilter : public QObject {
  Q_OBJECT
 public:
  TDropLinksFilter(TStartCommandTarget& target, QObject* parent = nullptr) : QObject(parent), target_(target) {}
  // Enables drops on the window and watches it.
  void Attach(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TStartCommandTarget& target_;
};

}  // namespace pelk::app
