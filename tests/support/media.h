#pragma once
// Tiny media files made with the real ffmpeg for conversion and capture tests:
// one second, 160x120 at 10 frames per second, so two shared cores barely notice.
#include <filesystem>

namespace pelk::test {

// H.264 video, with an AAC sine tone when `withAudio`. False when ffmpeg failed.
bool MakeTestClip(const std::filesystem::path& file, bool withAudio = true);

}  // namespace pelk::test
