// The service-definition figures' programs; bench/cases/services_* time them
// beside their references and read their peak memory.
//   services_tool load FILE COUNT        load an enciphered definition file and
//                                        match COUNT generated addresses
//   services_tool parse FILE             a bare pugixml parse of plain XML
//   services_tool resolve URL COUNT      resolve URL COUNT times with the
//                                        definitions in the file named by
//                                        PELK_BENCH_DEFINITIONS (plain XML)
// Each prints what it found, so the work cannot be left out.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "services/definitions.h"
#include "services/engine.h"

namespace {

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int Number(const char* text) {
  int n = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), n);
  return n;
}

int Load(const char* file, int count) {
  pelk::TError error;
  if (!pelk::InitializeRCWebsites(file, true, &error)) {
    std::cerr << error.Message << "\n";
    return 1;
  }
  const auto set = pelk::RCWebsites();
  pelk::TServiceXMLParser engine(set);
  int found = 0;
  for (int i = 0; i < count; ++i) {
    engine.Reset();
    // Addresses spread over the whole file, so the scan length is the file's.
    engine.URL = "http://site" + std::to_string(i % 1000) + ".example/watch/" + std::to_string(i) + ".html";
    found += engine.FindService() ? 1 : 0;
  }
  std::cout << set->Count() << " definitions, " << found << " found\n";
  return found == count ? 0 : 1;
}

int Parse(const char* file) {
  pugi::xml_document doc;
  if (!doc.load_file(file)) return 1;
  std::size_t n = 0;
  for (pugi::xml_node c = doc.document_element().first_child(); c; c = c.next_sibling()) ++n;
  std::cout << n << " elements\n";
  return 0;
}

int Resolve(const char* url, int count) {
  pelk::TError error;
  const char* defs = std::getenv("PELK_BENCH_DEFINITIONS");
  auto set = pelk::LoadRCWebsites(defs ? ReadAll(defs) : std::string(), error);
  if (!set) {
    std::cerr << "no definitions: " << error.Message << "\n";
    return 1;
  }
  pelk::TServiceXMLParser engine(set);
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    engine.Reset();
    engine.URL = url;
    ok += engine.FindService() && engine.GetVideoURL() && !engine.VideoURL.empty() ? 1 : 0;
  }
  std::cout << ok << " resolved, last " << engine.VideoURL << "\n";
  return ok == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "load" && argc == 4) return Load(argv[2], Number(argv[3]));
  if (mode == "parse" && argc == 3) return Parse(argv[2]);
  if (mode == "resolve" && argc == 4) return Resolve(argv[2], Number(argv[3]));
  std::cerr << "usage: services_tool load FILE COUNT | parse FILE | resolve URL COUNT\n";
  return 2;
}
