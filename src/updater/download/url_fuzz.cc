// libFuzzer target: the URL value on arbitrary text, as a package URL, as a redirect's Location
// against http and https URLs, as a proxy URL and as a no_proxy list; and the request line it
// makes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/download/proxy_choice.h"
#include "updater/download/response_header.h"
#include "updater/download/url.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

tamu::Url Base(const char* text) {
  tamu::Url u;
  std::string err;
  Check(tamu::ParseUrl(text, &u, &err));
  return u;
}

// A URL the engine accepted: it reads back to itself, names a server and a path, and puts no
// byte on the wire that would end or split the request line.
void Sound(const tamu::Url& u) {
  Check(!u.host.empty() && !u.path.empty() && u.path[0] == '/');
  tamu::Url again;
  std::string err;
  Check(tamu::ParseUrl(u.Text(), &again, &err));
  Check(again == u);
  const std::string request = tamu::BuildRequest(u, tamu::OpenRange(0));
  const size_t eol = request.find("\r\n");
  Check(request.substr(0, eol).find_first_of("\r\n ", 4) == request.find(" HTTP/1.1"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The request builder writes nothing, but keep any output out of the fuzzer's.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string err;

  tamu::Url u;
  if (tamu::ParseUrl(input, &u, &err)) Sound(u);

  for (const char* base : {"http://h:81/dir/p.zip?v=1", "https://[::1]:8443/d/p"}) {
    tamu::Url r = Base(base);
    const tamu::Url before = r;
    if (tamu::ResolveRedirect(input, &r, &err)) {
      Sound(r);
      Check(!before.tls || r.tls);  // https is never left for http
    } else {
      Check(r == before);
    }
  }

  tamu::ProxyServer proxy;
  if (tamu::ParseProxyUrl(input, &proxy, &err)) {
    Check(!proxy.host.empty() && proxy.Text().find('@') == std::string::npos);
    Check(proxy.Authorization().find_first_of("\r\n") == std::string::npos);
  }
  tamu::NoProxyMatches(input, Base("http://a.example.com/p"));
  tamu::NoProxyMatches(input, Base("http://[fd00::1]/p"));
  return 0;
}
