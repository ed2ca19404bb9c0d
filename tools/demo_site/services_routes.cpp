/*
 * Serves the demo's members' area and listing pages. A POST to the login route with the configured
 * user and password sets a cookie, and the private pages and their media answer 403 to any request
 * without it. Listing pages link to clips and to a next page: the numbered pages end after
 * kListPages, the loop page links to itself, and the endless pages count upward. links.html writes
 * its links in many URL forms for testing how they resolve.
 */
#include "tools/demo_site/services_routes.h"

#include <fmt/format.h>

#include "tools/demo_site/demo_site.h"

namespace pelk::demo {
namespace {

constexpr std::string_view kMemberCookie = "pelk_demo_member=yes";
constexpr int kListPages = 3;

bool IsMember(const httplib::Request& req) {
  // A substring search of the whole Cookie header, so the cookie is found among others in any
  // position.
  return req.get_header_value("Cookie").find(kMemberCookie) != std::string::npos;
}

void Forbidden(httplib::Response& res) {
  res.status = 403;
  res.set_content(
      "<!DOCTYPE html>\n<html><head><title>403 Forbidden</title></head><body>Login required.</body></html>\n",
      "text/html; charset=utf-8");
}

void Html(httplib::Response& res, const std::string& title, const std::string& body) {
  res.set_content(fmt::format("<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>{}</title></head>\n"
                              "<body>\n{}</body>\n</html>\n",
                              title, body),
                  "text/html; charset=utf-8");
}

// Listing links are absolute, as sites write them, on the host the request named.
std::string ListPage(const httplib::Request& req, int page, bool loop) {
  const std::string base = "http://" + req.get_header_value("Host");
  std::string body = "<ul class=\"clips\">\n";
  // Page p lists clips 2p-1 and 2p: page 1 gives clip1 and clip2, page 3 gives clip5 and clip6.
  // The loop page always lists clip1.
  const int first = loop ? 1 : (page - 1) * 2 + 1;
  const int count = loop ? 1 : 2;
  for (int k = first; k < first + count; ++k)
    body +=
        fmt::format("<li><a class=\"clip\" href=\"{}/watch/clip{}.html\">Clip {} &amp; friends</a></li>\n", base, k, k);
  body += "</ul>\n";
  // Only pages below kListPages get a Next link, so page 3 ends the chain, while the loop page's
  // Next points back at itself.
  if (loop)
    body += fmt::format("<a class=\"next\" href=\"{}/pelk-demo/list/loop.html\">Next</a>\n", base);
  else if (page < kListPages)
    body += fmt::format("<a class=\"next\" href=\"{}/pelk-demo/list/{}.html\">Next</a>\n", base, page + 1);
  return body;
}

}  // namespace

void InstallServicesRoutes(httplib::Server& s, const std::string& user, const std::string& password) {
  s.Post("/pelk-demo/login", [user, password](const httplib::Request& req, httplib::Response& res) {
    // Either field wrong gives the login page with an error, status 200 and no cookie.
    if (req.get_param_value("user") != user || req.get_param_value("password") != password)
      return Html(res, "Log in", "<p class=\"error\">Wrong user name or password.</p>\n");
    res.set_header("Set-Cookie", std::string(kMemberCookie) + "; Path=/; HttpOnly");
    Html(res, "Welcome", "<p class=\"welcome\">Welcome.</p>\n");
  });
  // The name, limited to letters, digits, "_" and "-", is placed into the player's media path.
  s.Get(R"(/pelk-demo/private/([A-Za-z0-9_-]+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
    if (!IsMember(req)) return Forbidden(res);
    const std::string name = req.matches[1].str();
    Html(res, "Members' clip " + name,
         fmt::format("<div class=\"player\" data-media=\"/pelk-demo/private-media/{}.bin\"></div>\n", name));
  });
  s.Get(R"(/pelk-demo/private-media/([A-Za-z0-9_.-]+))", [](const httplib::Request& req, httplib::Response& res) {
    if (!IsMember(req)) return Forbidden(res);
    // Every name gets the same 4096 bytes.
    res.set_content(DemoBytes(0, 4096), "application/octet-stream");
  });
  // The pattern takes a single digit, so 0 and 4 to 9 reach the 404 branch.
  s.Get(R"(/pelk-demo/list/(\d)\.html)", [](const httplib::Request& req, httplib::Response& res) {
    const int page = req.matches[1].str()[0] - '0';
    if (page < 1 || page > kListPages) {
      res.status = 404;
      return Html(res, "404 Not Found", "No such page.\n");
    }
    Html(res, fmt::format("Clips, page {}", page), ListPage(req, page, false));
  });
  s.Get("/pelk-demo/list/loop.html", [](const httplib::Request& req, httplib::Response& res) {
    Html(res, "Clips, for ever", ListPage(req, 1, true));
  });
  s.Get("/pelk-demo/list/links.html", [](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    std::string body = "<ul class=\"clips\">\n";
    // Relative, root-relative, parent-climbing, scheme-relative on the request's host, a bare
    // local path, and file URLs in lower and upper case.
    for (const std::string& href :
         {std::string("clip1.html"), std::string("/watch/clip2.html"), std::string("file:///etc/passwd"),
          std::string("/home/user/long.mp4"), std::string("../../../../watch/clip3.html"),
          "//" + host + "/watch/clip4.html", std::string("FILE:///etc/shadow")})
      body += fmt::format("<li><a class=\"clip\" href=\"{}\">{}</a></li>\n", href, href);
    Html(res, "Clips written every way", body + "</ul>\n");
  });
  // Next is relative, "N+1.html", so page 999999 links to 1000000.html, which this six-digit
  // pattern does not accept.
  s.Get(R"(/pelk-demo/list/endless/(\d{1,6})\.html)", [](const httplib::Request& req, httplib::Response& res) {
    const std::string page = req.matches[1].str();
    Html(res, "Clips, page " + page,
         fmt::format("<ul class=\"clips\">\n<li><a class=\"clip\" href=\"/watch/endless{0}.html\">Clip {0}</a></li>\n"
                     "</ul>\n<a class=\"next\" href=\"{1}.html\">Next</a>\n",
                     page, std::stoll(page) + 1));
  });
}

}  // namespace pelk::demo
