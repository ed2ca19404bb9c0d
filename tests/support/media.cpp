/*
 * Builds a one-second H.264 test clip by running ffmpeg on generated lavfi sources, adding a sine
 * source encoded as AAC when asked; success means ffmpeg exited with status 0.
 */
#include "tests/support/media.h"

#include <chrono>
#include <string>
#include <vector>

#include "core/platform/process.h"

namespace pelk::test {

bool MakeTestClip(const std::filesystem::path& file, bool withAudio) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=duration=1:size=160x120:rate=10"};
  if (withAudio) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-shortest"});
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", file.string()});
  return platform::RunAndWait(argv, std::chrono::seconds(60)) == 0;
}

}  // namespace pelk::test
