// load_standin_server: a small HTTP/1.1 server on 127.0.0.1 that checks the
// signed link of every request with the C++ opener, for the load runner
// (bench/load/run) to be tried on, and the opener's own row in its table.
//
//   load_standin_server --port N --key-dir DIR --base URL
//
// Every file of DIR named with letters, digits and "-._~" is the secret of
// that key identifier (one trailing line break dropped). GET /plain answers
// 200 "ok" without a link; every other target is the link's rest after URL:
// 200 with the claims JSON, 410 for EXPIRED, 403 with the reason word for any
// other refusal. One thread per connection, keep-alive, Nagle off. Nothing is
// logged: a link is a bearer token.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "link_opener/link_opener.h"

namespace {

namespace server = signedlink::server;

std::map<std::string, std::string, std::less<>> g_keys;
std::string g_base;
server::OpenParams g_params;

// The keys read at start; looked up by many threads at once, never changed.
class Keys final : public server::KeyLookup {
 public:
  [[nodiscard]] server::KeyAnswer find(std::string_view kid, std::string_view* secret) const override {
    auto it = g_keys.find(kid);
    if (it == g_keys.end()) return server::KeyAnswer::kNone;
    *secret = it->second;
    return server::KeyAnswer::kSecret;
  }
};

bool kid_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
  }
  return name != "." && name != "..";
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool respond(int fd, int status, const char* text, std::string_view type, std::string_view body) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\nContent-Type: " + std::string(type) +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r.append(body);
  return send_all(fd, r);
}

// answer verifies the link of one request target and writes the response.
bool answer(int fd, std::string_view target) {
  if (target == "/plain") return respond(fd, 200, "OK", "text/plain", "ok");
  server::OpenedLink opened;
  const std::string link = server::link_from_request(g_base, target);
  const server::OpenStatus status =
      server::open_link(opened, link, Keys{}, g_params, static_cast<int64_t>(std::time(nullptr)));
  switch (status) {
    case server::OpenStatus::kOk: return respond(fd, 200, "OK", "application/json", opened.claims_json);
    case server::OpenStatus::kExpired: return respond(fd, 410, "Gone", "text/plain", "EXPIRED");
    default: return respond(fd, 403, "Forbidden", "text/plain", server::open_status_name(status));
  }
}

void serve(int fd) {
  std::string in;
  char buf[16384];
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (in.size() > 65536) {
        ::close(fd);
        return;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    // "GET /target HTTP/1.1"; requests carry no body here.
    const std::string_view head(in.data(), end);
    const size_t sp1 = head.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : head.find(' ', sp1 + 1);
    bool ok = false;
    if (sp2 != std::string_view::npos && head.substr(0, sp1) == "GET") {
      ok = answer(fd, head.substr(sp1 + 1, sp2 - sp1 - 1));
    } else {
      ok = respond(fd, 400, "Bad Request", "text/plain", "bad request");
    }
    in.erase(0, end + 4);
    if (!ok) break;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string key_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--port") port = std::atoi(argv[i + 1]);
    else if (a == "--key-dir") key_dir = argv[i + 1];
    else if (a == "--base") g_base = argv[i + 1];
  }
  while (!g_base.empty() && g_base.back() == '/') g_base.pop_back();
  if (port <= 0 || port > 65535 || key_dir.empty()) {
    std::fprintf(stderr, "usage: load_standin_server --port N --key-dir DIR --base URL\n");
    return 2;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(key_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !kid_name(name)) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    std::string secret((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!secret.empty() && secret.back() == '\n') secret.pop_back();
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    g_keys[name] = secret;
  }
  if (g_keys.empty()) {
    std::fprintf(stderr, "load_standin_server: no keys in %s\n", key_dir.c_str());
    return 2;
  }
  server::OpenSettings settings;
  settings.expected_base_url = g_base;
  auto params = server::make_open_params(settings);
  if (!params) {
    std::fprintf(stderr, "load_standin_server: %s\n", server::settings_error_text(params.error()));
    return 2;
  }
  g_params = std::move(params.value());
  const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(ls, 512) != 0) {
    std::perror("load_standin_server: listen");
    return 1;
  }
  for (;;) {
    const int fd = ::accept(ls, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("load_standin_server: accept");
      return 1;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serve, fd).detach();
  }
}
