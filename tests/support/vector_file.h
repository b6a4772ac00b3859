// Readers for public test-vector files: NIST CAVP response files (.rsp) and
// hex strings. A record knows which of its fields were read, so a runner can
// fail on fields it did not use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace signedlink::testing {

std::vector<uint8_t> from_hex(const std::string& hex);
std::string to_hex(const uint8_t* p, size_t len);
inline std::string to_hex(const std::vector<uint8_t>& v) { return to_hex(v.data(), v.size()); }

// The full path of a file under the vectors folder.
std::string vector_path(const std::string& relative);
// The whole content of a file, as bytes.
std::string read_file(const std::string& path);

struct RspRecord {
  std::map<std::string, std::string> section;  // "[name = value]" headers in force
  std::map<std::string, std::string> fields;   // "name = value" lines of the record
  std::vector<std::string> flags;              // lines without "=", e.g. "FAIL"
  int line = 0;                                // first line of the record
  bool has(const std::string& k) const { return fields.count(k) != 0; }
  const std::string& at(const std::string& k) const { return fields.at(k); }
  std::vector<uint8_t> hex(const std::string& k) const { return from_hex(fields.at(k)); }
};

// read_rsp splits a CAVP response file into records (blank-line separated),
// each carrying the section headers in force. CRLF line ends are accepted.
std::vector<RspRecord> read_rsp(const std::string& path);

}  // namespace signedlink::testing
