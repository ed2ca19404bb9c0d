// Throughput of the text helpers on a 5 MB page held in memory.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/regex.h"
#include "core/text_utils.h"

namespace {

// Rows of links and entities with the player configuration near the end.
const std::string& Page() {
  // Built once on first call and shared by every benchmark, so generating it is never timed; the
  // fixed seed makes the same page on each run.
  static const std::string page = [] {
    // 5u << 20 is 5,242,880 bytes; rows are added until the text reaches that, so it ends up a
    // little longer, plus the closing tags.
    constexpr std::size_t kSize = 5u << 20;
    std::mt19937 rng(1234);
    const char* words[] = {"clip", "caf\u00e9", "video", "music", "trailer", "\u00fcber"};
    std::string s = "<html><head><title>Bench &amp; Page</title></head><body>\n";
    bool configWritten = false;
    for (int n = 0; s.size() < kSize; ++n) {
      // The player configuration goes in once, past 80% of the size: 5,242,880 / 10 * 8 =
      // 4,194,304 bytes.
      if (!configWritten && s.size() > kSize / 10 * 8) {
        s += "<script>var player = {\"VIDEO_URL\":\"http://media.invalid/v/1.mp4\"};</script>\n";
        configWritten = true;
      }
      const std::string title = std::string(words[rng() % 6]) + " " + words[rng() % 6];
      s += "<div class=\"item\"><a href=\"/watch?v=" + std::to_string(rng()) + "\" title=\"" + title +
           " &amp; more\">" + title + " &ndash; " + std::to_string(n) + "</a></div>\n";
    }
    return s + "</body></html>\n";
  }();
  return page;
}

// Splits at each newline and drops it; the page ends with a newline, so no empty line follows the
// last one.
std::vector<std::string> PageLines() {
  std::vector<std::string> lines;
  const std::string& page = Page();
  for (std::size_t start = 0; start < page.size();) {
    std::size_t end = page.find('\n', start);
    if (end == std::string::npos) end = page.size();
    lines.emplace_back(page, start, end - start);
    start = end + 1;
  }
  return lines;
}

void BM_ParseFromString(benchmark::State& state) {
  std::string value;
  for (auto _ : state) benchmark::DoNotOptimize(pelk::ParseFromString("\"video_url\":\"%PARAM%\"", Page(), value));
  // Throughput counts the whole page for every iteration, even if the search ends at the first
  // match.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_ParseFromString)->Unit(benchmark::kMillisecond);

void BM_ParseFromStrings(benchmark::State& state) {
  // Split before the loop, so only the search over the lines is timed.
  const std::vector<std::string> lines = PageLines();
  std::string value;
  for (auto _ : state) benchmark::DoNotOptimize(pelk::ParseFromStrings("\"video_url\":\"%PARAM%\"", lines, value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_ParseFromStrings)->Unit(benchmark::kMillisecond);

void BM_RegexMatches(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pelk::RegexMatches(Page(), "href=\"(/watch\\?v=[^\"&]+)\""));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_RegexMatches)->Unit(benchmark::kMillisecond);

void BM_ByteTextRoundTrip(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(pelk::SpecialCharactersReplace(pelk::ByteStreamToByteText(Page())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_ByteTextRoundTrip)->Unit(benchmark::kMillisecond);

void BM_HTMLToPlainText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pelk::HTMLToPlainText(Page()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_HTMLToPlainText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
