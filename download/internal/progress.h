#pragma once
// Progress arithmetic of one response. Internal to download/.
#include <cstdint>

#include "download/downloader.h"

namespace pelk {

// resumeOffset: bytes in the file before this response; received: body bytes
// of this response so far; total: whole file size (> 0); elapsedMs since the
// body began. Fills every numeric field of TDownloadProgress.
void ComputeProgress(std::int64_t resumeOffset, std::int64_t received, std::int64_t total, std::int64_t elapsedMs,
                     TDownloadProgress& p);

}  // namespace pelk
