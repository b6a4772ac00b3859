// load_driver: sends a fixed number of HTTP/1.1 requests to a server on
// 127.0.0.1 over a fixed number of keep-alive connections, checks the status
// of every answer against the one expected for its request, and reports the
// rate, the latency percentiles and the server's resident memory.
//
//   load_driver --addr 127.0.0.1:PORT --targets FILE [--plain /path] [-n 100000]
//               [-c 32] [--max-time 60] [--pid PID] [--rss-at 10000]
//               [--host HOST] [--json FILE]
//
// FILE holds one request per line, "STATUS TARGET" (TARGET as sent on the
// request line); request i takes line i modulo the number of lines. With
// --plain, the same count is first sent to that target, each answer expected
// 200: the server's floor, in the same run (either phase may be given alone). The server's RSS (VmRSS in
// /proc/PID/status; the process listening on the address unless --pid is
// given) is read before the first request, after --rss-at requests of the
// signed phase and at its end.
//
// Each connection is one thread doing blocking send and recv, one request
// in flight, so that the client costs a couple of system calls per request
// and the figures are the server's (a client on a scheduler of its own ran
// at a quarter of this rate against the same server). Each phase stops by
// itself after its count or --max-time seconds, whichever comes first; the
// exit status is 1 when any answer was wrong or any request failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Request {
  int want = 0;
  std::string target;
  std::string wire;
};

struct Phase {
  std::string name;
  int64_t requests = 0, wrong = 0, failed = 0, reconnects = 0;
  double seconds = 0, per_second = 0, p50_us = 0, p99_us = 0;
  bool stopped_by_time = false;
  int64_t rss_at_kib = 0, rss_end_kib = 0;
  std::string first_wrong;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "load_driver: %s\n", message.c_str());
  std::exit(2);
}

std::string wire_of(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: signedlink-load\r\n\r\n";
}

// rss_kib reads VmRSS of pid, in KiB (0 when it cannot).
int64_t rss_kib(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// listener_pid finds the process holding the listening socket of port on
// 127.0.0.1: the socket's inode from /proc/net/tcp (or tcp6, where a JVM's
// dual-stack socket is, as ::ffff:127.0.0.1), then /proc/*/fd.
int listener_pid(int port) {
  char v4[16], v6[48];
  std::snprintf(v4, sizeof v4, "0100007F:%04X", port);
  std::snprintf(v6, sizeof v6, "0000000000000000FFFF00000100007F:%04X", port);
  std::string inode;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream tcp(table);
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
      std::istringstream in(line);
      std::string f[10];
      for (auto& s : f) in >> s;
      if ((f[1] == v4 || f[1] == v6) && f[3] == "0A") inode = f[9];
    }
  }
  if (inode.empty()) return 0;
  const std::string link = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec2)) {
      std::error_code ec3;
      if (std::filesystem::read_symlink(fd.path(), ec3).string() == link) return std::atoi(name.c_str());
    }
  }
  return 0;
}

// Connection: one keep-alive connection with its read buffer.
class Connection {
 public:
  Connection(const sockaddr_in& addr) : addr_(addr) {}
  ~Connection() { close(); }

  // exchange sends req and reads the response's status and the start of its
  // body. A connection the server closed while idle is opened again once.
  bool exchange(const std::string& req, int* status, std::string* body, std::string* error, int64_t* reconnects) {
    for (int attempt = 0;; ++attempt) {
      if (fd_ < 0) {
        if (!open(error)) return false;
        if (opened_before_) ++*reconnects;
        opened_before_ = true;
      }
      const bool reused = used_;
      bool keep = false;
      if (round_trip(req, status, body, &keep, error)) {
        used_ = true;
        if (!keep) close();
        return true;
      }
      close();
      if (!reused || attempt > 0) return false;
    }
  }

 private:
  bool open(std::string* error) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0) {
      *error = std::string("connect: ") + std::strerror(errno);
      close();
      return false;
    }
    used_ = false;
    start_ = end_ = 0;
    return true;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // fill reads more bytes; false at the end of the stream or on an error.
  bool fill(std::string* error) {
    if (start_ > 0 && start_ == end_) start_ = end_ = 0;
    if (end_ == sizeof buf_) {
      std::memmove(buf_, buf_ + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
      if (end_ == sizeof buf_) {
        *error = "response head too long";
        return false;
      }
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, buf_ + end_, sizeof buf_ - end_, 0);
      if (n > 0) {
        end_ += static_cast<size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      *error = n == 0 ? "connection closed" : std::string("recv: ") + std::strerror(errno);
      return false;
    }
  }

  bool line(std::string_view* out, std::string* error) {
    for (;;) {
      const void* nl = std::memchr(buf_ + start_, '\n', end_ - start_);
      if (nl != nullptr) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buf_);
        *out = std::string_view(buf_ + start_, at - start_);
        if (!out->empty() && out->back() == '\r') out->remove_suffix(1);
        start_ = at + 1;
        return true;
      }
      if (!fill(error)) return false;
    }
  }

  // take consumes len bytes, keeping the first 64 in *body; len < 0 reads to
  // the end of the stream.
  bool take(int64_t len, std::string* body, std::string* error) {
    while (len != 0) {
      if (start_ == end_) {
        if (!fill(error)) return len < 0 && *error == "connection closed";
      }
      size_t n = end_ - start_;
      if (len > 0) n = std::min(n, static_cast<size_t>(len));
      if (body->size() < 64) body->append(buf_ + start_, std::min(n, 64 - body->size()));
      start_ += n;
      if (len > 0) len -= static_cast<int64_t>(n);
    }
    return true;
  }

  bool round_trip(const std::string& req, int* status, std::string* body, bool* keep, std::string* error) {
    for (size_t sent = 0; sent < req.size();) {
      const ssize_t n = ::send(fd_, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = std::string("send: ") + std::strerror(errno);
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    std::string_view l;
    if (!line(&l, error)) return false;
    // "HTTP/1.1 200 OK"
    if (l.size() < 12 || l.substr(0, 7) != "HTTP/1." || l[8] != ' ') {
      *error = "bad status line " + std::string(l.substr(0, 40));
      return false;
    }
    const bool http10 = l[7] == '0';
    *status = std::atoi(std::string(l.substr(9, 3)).c_str());
    int64_t length = -1;
    bool chunked = false;
    *keep = !http10;
    for (;;) {
      if (!line(&l, error)) return false;
      if (l.empty()) break;
      const size_t colon = l.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(l.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view v = l.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      auto is = [&](std::string_view word) {
        return v.size() == word.size() &&
               std::equal(v.begin(), v.end(), word.begin(), [](char a, char b) { return std::tolower(a) == b; });
      };
      if (name == "content-length") length = std::strtoll(std::string(v).c_str(), nullptr, 10);
      else if (name == "transfer-encoding") chunked = is("chunked");
      else if (name == "connection") {
        if (is("close")) *keep = false;
        else if (is("keep-alive")) *keep = true;
      }
    }
    body->clear();
    if (*status == 204 || *status == 304 || (*status >= 100 && *status < 200)) return true;
    if (chunked) {
      for (;;) {
        if (!line(&l, error)) return false;
        const int64_t size = std::strtoll(std::string(l).c_str(), nullptr, 16);
        if (size == 0) {
          do {  // trailers, then the empty line
            if (!line(&l, error)) return false;
          } while (!l.empty());
          return true;
        }
        if (!take(size, body, error) || !line(&l, error)) return false;
      }
    }
    if (length >= 0) return take(length, body, error);
    *keep = false;
    return take(-1, body, error);
  }

  sockaddr_in addr_;
  int fd_ = -1;
  bool used_ = false, opened_before_ = false;
  char buf_[65536];
  size_t start_ = 0, end_ = 0;
};

Phase run_phase(const std::string& name, const sockaddr_in& addr, const std::vector<Request>& reqs, int64_t n,
                int c, double max_secs, int64_t rss_at, int pid) {
  std::atomic<int64_t> issued{0}, done{0}, wrong{0}, failed{0}, reconnects{0}, rss_at_kib{0};
  std::atomic<bool> stopped{false};
  std::mutex first_mu;
  std::string first_wrong;
  std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(c));
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(max_secs));
  std::vector<std::thread> threads;
  for (int w = 0; w < c; ++w) {
    threads.emplace_back([&, w] {
      Connection conn(addr);
      auto& lat = latencies[static_cast<size_t>(w)];
      lat.reserve(static_cast<size_t>(n / c + 1));
      int64_t my_reconnects = 0;
      std::string body, error;
      for (;;) {
        const int64_t i = issued.fetch_add(1);
        if (i >= n) break;
        const auto t0 = Clock::now();
        if (t0 >= deadline) {
          stopped = true;
          break;
        }
        const Request& r = reqs[static_cast<size_t>(i) % reqs.size()];
        int status = 0;
        const bool ok = conn.exchange(r.wire, &status, &body, &error, &my_reconnects);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        lat.push_back(static_cast<uint32_t>(std::min<int64_t>(ns, UINT32_MAX)));
        if (!ok || status != r.want) {
          (ok ? wrong : failed).fetch_add(1);
          std::lock_guard<std::mutex> lock(first_mu);
          if (first_wrong.empty()) {
            first_wrong = r.target.substr(0, 80) + ": " +
                          (ok ? std::to_string(status) + " \"" + body + "\", want " + std::to_string(r.want) : error);
          }
        }
        if (done.fetch_add(1) + 1 == rss_at && rss_at > 0) rss_at_kib = rss_kib(pid);
      }
      reconnects += my_reconnects;
    });
  }
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<uint32_t> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty() ? 0.0 : all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))] / 1e3;
  };
  Phase ph;
  ph.name = name;
  ph.requests = done;
  ph.wrong = wrong;
  ph.failed = failed;
  ph.reconnects = reconnects;
  ph.seconds = secs;
  ph.per_second = static_cast<double>(done) / secs;
  ph.p50_us = pct(0.50);
  ph.p99_us = pct(0.99);
  ph.stopped_by_time = stopped;
  ph.rss_at_kib = rss_at_kib;
  ph.rss_end_kib = rss_kib(pid);
  ph.first_wrong = first_wrong;
  return ph;
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr_text = "127.0.0.1:8080", targets_file, plain, host, json_file;
  int64_t n = 100000, rss_at = 10000;
  int c = 32, pid = 0;
  double max_secs = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) die("missing value after " + a);
    const std::string v = argv[++i];
    if (a == "--addr") addr_text = v;
    else if (a == "--targets") targets_file = v;
    else if (a == "--plain") plain = v;
    else if (a == "-n") n = std::strtoll(v.c_str(), nullptr, 10);
    else if (a == "-c") c = std::atoi(v.c_str());
    else if (a == "--max-time") max_secs = std::strtod(v.c_str(), nullptr);
    else if (a == "--pid") pid = std::atoi(v.c_str());
    else if (a == "--rss-at") rss_at = std::strtoll(v.c_str(), nullptr, 10);
    else if (a == "--host") host = v;
    else if (a == "--json") json_file = v;
    else die("unknown option " + a);
  }
  const size_t colon = addr_text.rfind(':');
  if (colon == std::string::npos || addr_text.substr(0, colon) != "127.0.0.1") {
    die("--addr must be 127.0.0.1:PORT, not " + addr_text);
  }
  const int port = std::atoi(addr_text.c_str() + colon + 1);
  if (port <= 0 || port > 65535 || n < 1 || c < 1 || max_secs <= 0) die("bad --addr, -n, -c or --max-time");
  if (host.empty()) host = addr_text;
  std::vector<Request> signed_reqs;
  if (targets_file.empty() && plain.empty()) die("give --targets FILE, --plain TARGET or both");
  if (!targets_file.empty()) {
    std::ifstream f(targets_file);
    if (!f) die("cannot read --targets " + targets_file);
    std::string line;
    for (int no = 1; std::getline(f, line); ++no) {
      const size_t sp = line.find(' ');
      if (sp == std::string::npos || line.size() < sp + 2 || line[sp + 1] != '/' ||
          line.find_first_of(" \r", sp + 1) != std::string::npos) {
        die(targets_file + ":" + std::to_string(no) + ": not 'STATUS /TARGET'");
      }
      Request r;
      r.want = std::atoi(line.substr(0, sp).c_str());
      r.target = line.substr(sp + 1);
      r.wire = wire_of(r.target, host);
      signed_reqs.push_back(std::move(r));
    }
    if (signed_reqs.empty()) die(targets_file + ": no requests");
  }
  if (pid == 0 && (pid = listener_pid(port)) == 0) die("no process found listening on " + addr_text);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const int64_t rss_before = rss_kib(pid);
  std::vector<Phase> phases;
  if (!plain.empty()) {
    Request r;
    r.want = 200;
    r.target = plain;
    r.wire = wire_of(plain, host);
    phases.push_back(run_phase("plain", addr, {r}, n, c, max_secs, 0, pid));
  }
  if (!signed_reqs.empty()) phases.push_back(run_phase("signed", addr, signed_reqs, n, c, max_secs, rss_at, pid));

  bool bad = false;
  std::printf("server pid %d, RSS before %lld KiB, %d connections\n", pid, static_cast<long long>(rss_before), c);
  std::string json = "{\"addr\":" + json_text(addr_text) + ",\"pid\":" + std::to_string(pid) +
                     ",\"concurrency\":" + std::to_string(c) + ",\"rss_before_kib\":" + std::to_string(rss_before) +
                     ",\"phases\":[";
  for (const Phase& p : phases) {
    std::printf("%-6s %7lld requests in %.2f s%s: %.0f/s, p50 %.0f us, p99 %.0f us, %lld wrong, %lld failed, "
                "%lld reconnects, RSS",
                p.name.c_str(), static_cast<long long>(p.requests), p.seconds, p.stopped_by_time ? " (time limit)" : "",
                p.per_second, p.p50_us, p.p99_us, static_cast<long long>(p.wrong), static_cast<long long>(p.failed),
                static_cast<long long>(p.reconnects));
    if (p.rss_at_kib != 0) {
      std::printf(" %lld KiB after %lld,", static_cast<long long>(p.rss_at_kib), static_cast<long long>(rss_at));
    }
    std::printf(" %lld KiB at the end\n", static_cast<long long>(p.rss_end_kib));
    if (!p.first_wrong.empty()) std::printf("       first wrong answer: %s\n", p.first_wrong.c_str());
    bad = bad || p.wrong != 0 || p.failed != 0;
    char nums[512];
    std::snprintf(nums, sizeof nums,
                  "\"requests\":%lld,\"wrong\":%lld,\"failed\":%lld,\"reconnects\":%lld,\"seconds\":%.3f,"
                  "\"per_second\":%.1f,\"p50_us\":%.1f,\"p99_us\":%.1f,\"stopped_by_time\":%s,\"rss_at_kib\":%lld,"
                  "\"rss_end_kib\":%lld",
                  static_cast<long long>(p.requests), static_cast<long long>(p.wrong),
                  static_cast<long long>(p.failed), static_cast<long long>(p.reconnects), p.seconds, p.per_second,
                  p.p50_us, p.p99_us, p.stopped_by_time ? "true" : "false", static_cast<long long>(p.rss_at_kib),
                  static_cast<long long>(p.rss_end_kib));
    json += (&p == &phases.front() ? "" : ",") + std::string("{\"name\":") + json_text(p.name) + "," + nums +
            ",\"first_wrong\":" + json_text(p.first_wrong) + "}";
  }
  json += "]}\n";
  if (!json_file.empty()) {
    std::ofstream out(json_file);
    out << json;
    if (!out) die("cannot write " + json_file);
  }
  return bad ? 1 : 0;
}
