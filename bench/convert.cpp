// The converter driver and the capture as one command each, for
// bench/cases/convert to time beside the bare ffmpeg:
//   bench_convert encode SRC OUT_FOLDER EXT OPTION...   TVideoConverter::Encode
//   bench_convert capture URL TARGET                    TFFMPEGDownload::Download
// Exit code 0 on success.
#include <cstdio>
#include <string>

#include "convert/capture.h"
#include "convert/video_converter.h"

int main(int argc, char** argv) {
  using namespace pelk;
  if (argc >= 5 && std::string(argv[1]) == "encode") {
    TVideoConverter c;
    c.SourceFile = argv[2];
    c.SetOutputFolder(argv[3]);
    c.Title = "bench";
    c.Extension = argv[4];
    std::string options;
    for (int i = 5; i < argc; ++i) options += std::string(i > 5 ? " " : "") + argv[i];
    c.AddArg({"", options});
    if (c.Encode()) return 0;
    std::fprintf(stderr, "%s\n", c.LastOutputLine().c_str());
    return 1;
  }
  if (argc == 4 && std::string(argv[1]) == "capture") {
    TFFMPEGDownload d;
    d.SetAllowLocalFiles(true);
    d.SetURL(argv[2]);
    d.SetFileName(argv[3]);
    return d.Download(false) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: bench_convert encode SRC FOLDER EXT OPTION... | capture URL TARGET\n");
  return 2;
}
