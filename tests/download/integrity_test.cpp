// A saved file is always the server's current file, and partial work is never
// thrown away: one row per way a server can lie to a resuming download.
#include <gtest/gtest.h>

#include <optional>

#include "core/platform/partial_file.h"
#include "download/http_downloader.h"
#include "tests/download/download_fixture.h"
#include "tools/demo_site/demo_site.h"
#include "tools/demo_site/integrity_routes.h"

namespace pelk::test {
namespace {

namespace fs = std::filesystem;

class IntegrityTest : public DemoSiteTest {
 protected:
  // Files beside the target other than the target itself (restart leftovers).
  std::vector<std::string> Litter() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sandbox()))
      if (e.path() != fs::path(Target())) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(IntegrityTest, MisbehavingServersNeverYieldAWrongFile) {
  constexpr std::size_t N = 200000;
  const std::string current = demo::IntegrityBytes(0, N);  // what the integrity routes serve now
  const std::string older = demo::DemoBytes(0, N);         // another file, as it was before
  const std::string n = std::to_string(N);
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> partial;  // nullopt: no partial file
    TValidators kept;                    // what the partial was made from
    bool wantOk;
    std::string wantFile;       // on success; on failure the partial must be as it was
    std::string_view wantText;  // a fragment of the error, or of the restart reason
  };
  const Case cases[] = {
      {"a login page answers the resume", "/integrity/login/" + n, current.substr(0, 50000), {}, false, {}, "web page"},
      {"the file changed: If-Range gets the new one",
       "/integrity/changed/" + n,
       older.substr(0, 50000),
       {"\"v1\"", "", static_cast<std::int64_t>(N)},
       true,
       current,
       "changed"},
      {"the same file: If-Range matches, 206 appends",
       "/integrity/changed/" + n,
       current.substr(0, 50000),
       {"\"v2\"", "", static_cast<std::int64_t>(N)},
       true,
       current,
       ""},
      {"If-Range ignored, the ETag shows the change",
       "/integrity/no-if-range/" + n,
       older.substr(0, 50000),
       {"\"v1\"", "", static_cast<std::int64_t>(N)},
       true,
       current,
       "changed"},
      {"another total without validators",
       "/integrity/resized/" + n,
       older.substr(0, 50000),
       {"", "", static_cast<std::int64_t>(N) - 4096},
       true,
       current,
       "another size"},
      {"206 total disagrees with the length",
       "/integrity/wrong-total/" + n,
       current.substr(0, 50000),
       {"\"w\"", "", static_cast<std::int64_t>(N)},
       false,
       {},
       "inconsistent sizes"},
      {"two Content-Length headers", "/integrity/two-lengths/" + n, std::nullopt, {}, false, {}, "inconsistent sizes"},
      {"content-encoded although identity was asked",
       "/integrity/encoded/" + n,
       current.substr(0, 50000),
       {},
       false,
       {},
       "encoded"},
      {"a 100 KB header", "/integrity/huge-header/" + n, std::nullopt, {}, false, {}, "too large"},
      {"a whole answer cut before passing the partial",
       "/integrity/cut-whole/" + n,
       older.substr(0, 100000),
       {},
       false,
       {},
       ""},
      {"a partial larger than the remote file", "/bytes/" + n, current + "tail", {}, true, older, "larger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Target());
    if (c.partial) WriteFile(Target(), *c.partial);
    THTTPDownloader d;
    std::vector<std::string> errors;
    d.OnError = [&](TDownloader&, TDownloaderErrorKind, std::int32_t, const std::string& m) { errors.push_back(m); };
    TRequest request = d.NextRequest();
    request.URL = site_->BaseURL() + c.path;
    request.ExpectMedia = true;
    request.RangeFrom = c.partial ? 0 : -1;
    request.Partial = c.kept;
    const bool ok = d.DownloadFile(request, Target());

    EXPECT_EQ(c.wantOk, ok) << (errors.empty() ? "" : errors[0]);
    if (c.wantOk) {
      EXPECT_TRUE(ReadFile(Target()) == c.wantFile) << "the file has " << ReadFile(Target()).size() << " bytes";
      EXPECT_TRUE(errors.empty()) << errors[0];
      if (c.wantText.empty()) {
        EXPECT_EQ("", d.RestartReason());
      } else {
        EXPECT_NE(std::string::npos, d.RestartReason().find(c.wantText)) << d.RestartReason();
      }
    } else {
      EXPECT_TRUE(ReadFile(Target()) == c.partial.value_or("")) << "the partial has " << ReadFile(Target()).size();
      ASSERT_EQ(1u, errors.size());
      EXPECT_NE(std::string::npos, errors[0].find(c.wantText)) << errors[0];
    }
    EXPECT_EQ(std::vector<std::string>{}, Litter());
  }
}

// The validators reach the caller before the first byte is written, so a
// run killed right after still leaves them with the partial.
TEST_F(IntegrityTest, ValidatorsAreReportedBeforeTheBodyLands) {
  constexpr std::size_t N = 100000;
  THTTPDownloader d;
  std::optional<TValidators> seen;
  std::int64_t sizeThen = -1;
  d.OnValidators = [&](const TValidators& v) {
    seen = v;
    sizeThen = static_cast<std::int64_t>(fs::file_size(Target()));
  };
  TRequest request = d.NextRequest();
  request.URL = site_->BaseURL() + "/integrity/changed/" + std::to_string(N);
  ASSERT_TRUE(d.DownloadFile(request, Target()));
  ASSERT_TRUE(seen);
  EXPECT_EQ("\"v2\"", seen->ETag);
  EXPECT_EQ("Sun, 13 Dec 2026 04:00:00 GMT", seen->LastModified);
  EXPECT_EQ(static_cast<std::int64_t>(N), seen->Total);
  EXPECT_EQ(0, sizeThen);
  EXPECT_EQ("\"v2\"", seen->IfRange());
  const TValidators weak{"W/\"weak\"", "Sun", 1};
  EXPECT_EQ("Sun", weak.IfRange());  // a weak tag is never sent
}

// Two owners of one partial: the second is refused, and the first's file is untouched.
TEST_F(IntegrityTest, APartialHeldByAnotherOwnerIsNeverWritten) {
  WriteFile(Target(), "held");
  TPartialFile holder;
  TError error;
  ASSERT_TRUE(holder.Open(Target(), error)) << error.Message;
  EXPECT_TRUE(PartialFileInUse(Target()));

  THTTPDownloader d;
  std::vector<std::int32_t> codes;
  d.OnError = [&](TDownloader&, TDownloaderErrorKind, std::int32_t c, const std::string&) { codes.push_back(c); };
  TRequest request = d.NextRequest();
  request.URL = site_->BaseURL() + "/bytes/1000";
  request.RangeFrom = 0;
  EXPECT_FALSE(d.DownloadFile(request, Target()));
  EXPECT_EQ(std::vector<std::int32_t>{EWOULDBLOCK}, codes);
  EXPECT_EQ("held", ReadFile(Target()));
  EXPECT_TRUE(site_->Requests().empty());
  holder.Close();
  EXPECT_FALSE(PartialFileInUse(Target()));
}

}  // namespace
}  // namespace pelk::test
