// The store file's reading and its one write, with the store's own locking:
// an exclusive lock on "settings.xml.lock", a re-read under it, a temporary
// file fsynced and renamed over the old one.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/native_host/host_settings.h"
#include "tools/native_host/internal/store_xml.h"

namespace pelk::host {
namespace {

// A store file larger than 4 MiB is refused by LoadStoreFile rather than parsed.
constexpr std::size_t kMaxStoreFile = 4 * 1024 * 1024;

// Owns one descriptor and closes it on scope exit. Copying is disabled so each descriptor is
// closed once, and a negative value means there is nothing to close.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Formats the current errno, so it must run right after the failing call, before anything else can
// change errno.
bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + std::strerror(errno);
  return false;
}

bool MakeFolders(const std::string& folder, mode_t mode) {
  // Creates every prefix ending at a slash, then the whole path, e.g. "/a/b" makes "/a" then
  // "/a/b"; folders that already exist are accepted and keep their modes.
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string level = folder.substr(0, pos);
    if (::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

class TStringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  std::string out;
};

template <typename Change>
bool ChangeRoot(const std::string& file, bool shared, std::string* error, Change change) {
  const std::string folder = file.substr(0, file.rfind('/'));
  if (!MakeFolders(folder, shared ? 0755 : 0700)) return Fail(error, "cannot create " + folder);
  TFd lock(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, shared ? 0644 : 0600));
  // The lock lives on the lock file's descriptor until lock closes when ChangeRoot returns, after
  // the rename, so concurrent writers take turns.
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) return Fail(error, "cannot lock " + file);

  // Reading only after the lock is taken keeps a change another writer has just made, instead of
  // overwriting it with a stale copy.
  pugi::xml_document doc;
  // A missing, oversized or malformed file, or one with no root element, is replaced by a fresh
  // declaration and an empty settings root.
  if (!LoadStoreFile(file, doc) || !doc.document_element()) {
    doc.reset();
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    doc.append_child("settings");
  }
  change(doc.document_element());
  TStringWriter writer;
  doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);

  const std::string temp = file + ".tmp";
  {
    TFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, shared ? 0644 : 0600));
    if (out.get() < 0) return Fail(error, "cannot write " + temp);
    std::size_t done = 0;
    // Short writes continue from where they stopped and EINTR is retried; a zero return counts as
    // failure so the loop cannot spin.
    while (done < writer.out.size()) {
      const ssize_t n = ::write(out.get(), writer.out.data() + done, writer.out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(error, "cannot write " + temp);
      done += static_cast<std::size_t>(n);
    }
    // Flushed to disk before the rename, so the name is switched only after the new data is
    // stored.
    if (::fsync(out.get()) != 0) return Fail(error, "cannot write " + temp);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) return Fail(error, "cannot replace " + file);
  return true;
}

void RemoveInstallDir(pugi::xml_node root) {
  // The next sibling is taken before removal, and every matching value is removed, so duplicate
  // Install_Dir entries collapse.
  for (auto child = root.first_child(); child;) {
    auto next = child.next_sibling();
    if (EqualsNoCase(child.name(), "value") && EqualsNoCase(Attribute(child, "name"), "Install_Dir"))
      root.remove_child(child);
    child = next;
  }
}

}  // namespace

bool LoadStoreFile(const std::string& file, pugi::xml_document& doc) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string bytes;
  char buffer[65536];
  // Reads in 64 KiB chunks; the gcount test keeps the final partial chunk, on which read reports
  // failure.
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxStoreFile) return false;
  }
  // Whitespace-only text is kept and line endings are left as they are, so value text reads back
  // exactly as stored.
  const unsigned flags = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
  return static_cast<bool>(doc.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8));
}

bool WriteInstallDir(const std::string& file, const std::string& folder, bool shared, std::string* error) {
  return ChangeRoot(file, shared, error, [&](pugi::xml_node root) {
    RemoveInstallDir(root);
    auto value = root.append_child("value");
    value.append_attribute("name").set_value("Install_Dir");
    value.append_attribute("type").set_value("sz");
    value.append_child(pugi::node_pcdata).set_value(folder.c_str());
  });
}

bool DeleteInstallDir(const std::string& file, std::string* error) {
  // A missing file means there is nothing to delete, which counts as success.
  if (::access(file.c_str(), F_OK) != 0) return true;
  struct stat st {};
  // Sharing is inferred from the world-read bit; if stat fails, private modes are used for any
  // lock or temporary file that gets created.
  const bool shared = ::stat(file.c_str(), &st) == 0 && (st.st_mode & S_IROTH);
  return ChangeRoot(file, shared, error, RemoveInstallDir);
}

}  // namespace pelk::host
