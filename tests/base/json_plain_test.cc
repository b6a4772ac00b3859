// The JSON string scans, each form called directly (the eight-byte words,
// and the SSE2 or NEON lanes where the build has them), against a byte-by-
// byte reference: every length from 0 to 48, with each kind of stop at every
// position or none, and a high byte at every position or none, so that each
// load, overlap and tail of each form runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_plain.h"

namespace signedlink {
namespace {

using json_plain_detail::bytewise;

// What the reference gives for text.
JsonPlainRun reference(const std::string& text) { return bytewise(text.data(), text.size(), 0, false); }

struct Form {
  const char* name;
  JsonPlainRun (*run)(const char*, size_t);
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"words", json_plain_detail::run_words},
#if defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
      {"vector", json_plain_detail::run_vector},
#endif
      {"chosen", json_plain_run},
  };
  return all;
}

// Every text of the table: plain bytes ('a'), one stop byte at stop_at (or
// none), one high byte at high_at (or none; a stop wins a shared place).
template <class Check>
void for_each_case(Check check) {
  const char stops[] = {'"', '\\', '\0', '\x1F', '\n'};
  const char highs[] = {'\x80', '\xFF', '\xC3'};
  for (size_t len = 0; len <= 48; ++len) {
    for (size_t stop_at = 0; stop_at <= len; ++stop_at) {        // len: no stop
      for (size_t high_at = 0; high_at <= len; ++high_at) {      // len: no high byte
        for (char stop : stops) {
          for (char high : highs) {
            std::string text(len, 'a');
            if (high_at < len) text[high_at] = high;
            if (stop_at < len) text[stop_at] = stop;
            check(text);
            if (stop_at == len) break;  // the stop kinds differ only when there is one
          }
          if (stop_at == len) break;
        }
      }
    }
  }
}

TEST(JsonPlain, EveryFormAgreesWithTheReference) {
  for_each_case([](const std::string& text) {
    const JsonPlainRun want = reference(text);
    for (const Form& f : forms()) {
      // The scanned bytes sit at the end of a buffer of their own, so a read
      // past them would show under the sanitizers.
      std::vector<char> buf(text.begin(), text.end());
      const JsonPlainRun got = f.run(buf.data(), buf.size());
      ASSERT_EQ(got.len, want.len) << f.name << " on a text of " << text.size() << " bytes";
      ASSERT_EQ(got.has_high, want.has_high) << f.name << " on a text of " << text.size() << " bytes";
    }
  });
}

TEST(JsonPlain, SixteenByteStepAgreesWithTheReference) {
  for_each_case([](const std::string& text) {
    if (text.size() < 16) return;
    const std::string head = text.substr(0, 16);
    const JsonPlainRun want = reference(head);
    const JsonPlainRun got = json_plain_run16(text.data());
    ASSERT_EQ(got.len, want.len);
    ASSERT_EQ(got.has_high, want.has_high);
#if defined(SIGNEDLINK_JSON_PLAIN_VECTOR)
    const JsonPlainRun vec = json_plain_detail::run16_vector(text.data());
    ASSERT_EQ(vec.len, want.len);
    ASSERT_EQ(vec.has_high, want.has_high);
#endif
  });
}

}  // namespace
}  // namespace signedlink
