#pragma once
// The demo site's streaming routes, for capture tests and benchmarks:
//   /hls/clip.m3u8, /hls/clipN.ts   a two-second HLS video (H.264 + AAC in
//                                   MPEG-TS), made with ffmpeg at the first request
//   /hls/broken.m3u8                a playlist whose segment is missing (404)
//   /hls/local.m3u8                 a playlist whose segment is a local file
//                                   address, which a capture must refuse
// Any thread (the server's).
namespace httplib {
class Server;
}

namespace pelk::demo {

void InstallConvertRoutes(httplib::Server& server);

}  // namespace pelk::demo
