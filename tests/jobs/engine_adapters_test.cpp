/*
 * Checks the adapters that link jobs to their engines. The first test runs `ChooseCatalogueFormat`
 * against a small XML catalogue: a row's format names a catalogue entry, and when it names nothing
 * it falls back to the default one. The second test builds a real `TScheduler` with the program's
 * own engine factory in a sandbox folder. It queues one job whose link resolves to nothing and
 * pumps the dispatcher until the batch stops, then checks that the row ends in error with a
 * message.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "jobs/engine_adapters.h"
#include "tests/jobs/job_test_support.h"
#include "tests/support/sandbox.h"

namespace pelk::test {
namespace {

using namespace std::chrono_literals;

// Two formats: WebM carries Default="true" and so is the fallback, while MP3 has two parameters
// and marks one Bitrate item as its default.
constexpr std::string_view kCatalogue = R"xml(<Root>
  <VideoFormats>
    <videoformat Name="MP3" Extension=".mp3">
      <VideoSettingsParams>
        <videosettingsparam Name="Bitrate" category="Audio">
          <item name="64" value="-ab 64k"/>
          <item name="128" value="-ab 128k" default="true"/>
        </videosettingsparam>
        <videosettingsparam Name="Channels" category="Audio">
          <item name="stereo" value="-ac 2"/>
        </videosettingsparam>
      </VideoSettingsParams>
    </videoformat>
    <videoformat Name="WebM" Extension=".webm" Default="true"/>
  </VideoFormats>
</Root>)xml";

TEST(EngineAdapters, AJobsFormatComesFromTheCatalogue) {
  TVideoSettings catalogue;
  catalogue.LoadFromString(kCatalogue);
  struct Case {
    std::string rowFormat;
    std::string extension;
    std::vector<std::pair<std::string, std::string>> args;
  };
  // The MP3 row's expected args take the default item of each parameter ("128", not "64") and the
  // only item of Channels, in catalogue order.
  const Case kCases[] = {
      {"", ".webm", {}},  // the panel's format (here the default one)
      {"MP3 (*.mp3)", ".mp3", {{"128", "-ab 128k"}, {"stereo", "-ac 2"}}},
      {"no such format", ".webm", {}},  // a row naming a missing format takes the panel's
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rowFormat);
    const auto chosen = ChooseCatalogueFormat(catalogue, c.rowFormat);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(c.extension, chosen->Extension);
    EXPECT_EQ(c.args, chosen->Args);
  }
  // With no formats loaded there is no default to fall back on, so even an empty row format yields
  // nothing.
  TVideoSettings empty;
  EXPECT_FALSE(ChooseCatalogueFormat(empty, ""));
}

class ProgramEngines : public SandboxedTest {};

// The real resolution engine behind a job: with no definition for the link,
// the job ends "Error" with the engine's own text, and the batch goes on.
TEST_F(ProgramEngines, ALinkNoDefinitionFitsEndsInError) {
  auto settings = SandboxSettings(sandbox().string());
  std::filesystem::create_directories(settings->TempFolder);
  PlainDispatcher dispatcher;
  TSchedulerView view;
  TProgramEngineFactory engines;
  TScheduler scheduler(TSchedulerContext{dispatcher,
                                         view,
                                         engines,
                                         EnglishTexts(),
                                         {},
                                         "Reelcast",
                                         [settings] { return std::shared_ptr<const TRunningSettings>(settings); },
                                         {}});
  // Conversion is off, so the job only runs the resolution engine.
  scheduler.SetConvert(false);
  TJobFields job;
  // A local address that no service definition matches, so resolution fails fast without reaching
  // any outside host.
  job.Link = "http://127.0.0.1:9/nothing-knows-this";
  scheduler.AddJob(job);
  scheduler.DownloadAll();
  // The dispatcher is pumped on this thread until the scheduler reports idle; the test fails if
  // that takes more than 30 seconds.
  ASSERT_TRUE(dispatcher.RunUntil([&] { return !scheduler.IsRunning(); }, 30s));
  EXPECT_EQ(TJobStatus::Error, scheduler.Row(0).Status);
  EXPECT_FALSE(scheduler.Row(0).Error.empty());
}

}  // namespace
}  // namespace pelk::test
