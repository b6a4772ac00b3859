// Test-vector file readers.
#include "support/vector_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace signedlink::testing {

// Turns hex text and response files into bytes and records. read_rsp loads the file through
// read_file, trims each line and gathers lines into one current record, which is stored at a blank
// line, a section header or the end of the file. Section values outlive the records and are copied
// into each new one. A file that cannot be opened or a character that is not a hex digit aborts
// the process.
std::vector<uint8_t> from_hex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    std::abort();
  };
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

std::string to_hex(const uint8_t* p, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

std::string vector_path(const std::string& relative) {
  return std::string(SIGNEDLINK_VECTORS_DIR) + "/" + relative;
}

std::string read_file(const std::string& path) {
  // Binary mode keeps the bytes as stored, which hex or JSON readers of the result rely on; trim
  // removes the "\r" of CRLF lines later.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::abort();
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // A line of blanks only becomes empty, which is how read_rsp recognises the end of a record.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

std::vector<RspRecord> read_rsp(const std::string& path) {
  std::istringstream in(read_file(path));
  std::vector<RspRecord> records;
  // Blank lines do not clear this map. A later header replaces the value of the same name and
  // leaves the other names in force.
  std::map<std::string, std::string> section;
  RspRecord current;
  bool open = false;
  std::string raw;
  int line_no = 0;
  auto flush = [&] {
    // Without an open record nothing is stored, so several blank lines in a row make no empty
    // records.
    if (open) records.push_back(current);
    current = RspRecord{};
    open = false;
  };
  while (std::getline(in, raw)) {
    ++line_no;
    std::string line = trim(raw);
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      // The record before the header is closed first, so it keeps the section values it started
      // with.
      flush();
      // "[name = value]" or "[name=value]" or "[name]"
      std::string body = line.substr(1, line.size() - 2);
      size_t eq = body.find('=');
      if (eq == std::string::npos) {
        section[trim(body)] = "";
      } else {
        section[trim(body.substr(0, eq))] = trim(body.substr(eq + 1));
      }
      continue;
    }
    if (!open) {
      current.section = section;
      current.line = line_no;
      open = true;
    }
    // Only the first "=" splits the line, so a value may contain more of them. A name repeated
    // within a record keeps its last value.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      current.flags.push_back(line);
    } else {
      current.fields[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
  }
  // Stores the last record when the file does not end in a blank line.
  flush();
  return records;
}

}  // namespace signedlink::testing
