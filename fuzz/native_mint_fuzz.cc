// Fuzz target for the whole of nativeMint through the fake VM: the four
// string arguments and a schedule of VM failures come from the input. Besides
// not crashing, every run must keep the JNI rules (nothing but ExceptionCheck
// and ReleaseStringUTFChars after an exception, every string buffer handed
// back), and a returned link must open with the server-side opener under the
// given secret, carry the given key identifier and base URL, and seal exactly
// the claims that the options document asks for.
//
// Input layout:
//   byte 0       flags: bit 0 a null JNIEnv, bit 1 a table entry removed
//                (byte 1 names which), bits 2-3 how many fault entries follow
//                (times 2, so up to 6)
//   byte 1       the removed table entry (when bit 1 is set), modulo 8
//   1 byte per fault: function (low 2 bits: FindClass, the string read, which
//                is GetStringUTFRegion or for a long text GetStringUTFChars,
//                NewStringUTF, IsInstanceOf), fault kind (next 2 bits),
//                occurrence (top 3 bits). Only the functions that the JNI
//                rules let raise are made to raise; IsInstanceOf
//                only answers no.
//   per argument (secret, key identifier, base URL, options): one byte of
//                form (0 null, 1 not a string, else a string) and, for a
//                string, a length byte and that many bytes (the last argument
//                takes the rest of the input).
#include <jni.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "claims/claim_set.h"
#include "fuzz_input.h"
#include "link/link_text.h"
#include "link_opener/link_opener.h"
#include "options/content_id.h"
#include "options/mint_options.h"
#include "support/fake_jni.h"
#include "support/jni_exports.h"

namespace {

using signedlink::testing::FakeJvm;
using signedlink::testing::Fault;

using signedlink::fuzzing::check;

constexpr const char* kFunctions[] = {"FindClass",         "ExceptionCheck",    "IsInstanceOf",
                                      "GetStringUTFChars", "ReleaseStringUTFChars", "NewStringUTF",
                                      "GetStringLength",   "GetStringUTFRegion"};
constexpr size_t kNumFunctions = sizeof kFunctions / sizeof kFunctions[0];
constexpr const char* kFaultable[] = {"FindClass", "GetStringUTFChars", "NewStringUTF", "IsInstanceOf"};
constexpr Fault kFaults[] = {Fault::kNone, Fault::kNull, Fault::kRaise, Fault::kRaiseNonNull};

using Reader = signedlink::fuzzing::FuzzInput;

struct Argument {
  enum Form { kNull, kNotString, kString } form = kNull;
  std::string vm_bytes;
};

// What the library reads from an argument that the VM hands over intact: the
// bytes up to the first NUL (GetStringUTFChars gives a C string) when they are
// well-formed UTF-8, else nothing.
std::string clean_read(const Argument& a) {
  if (a.form != Argument::kString) return "";
  std::string_view s(a.vm_bytes.c_str());
  return signedlink::utf8_is_well_formed(s) ? std::string(s) : std::string();
}

// Standard UTF-8 back from the VM's modified UTF-8 as the library writes it:
// a surrogate pair of two three-byte sequences becomes one four-byte one.
std::string from_modified_utf8(const std::string& m) {
  std::string out;
  for (size_t i = 0; i < m.size();) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(m[i + k]); };
    if (i + 6 <= m.size() && b(0) == 0xED && (b(1) & 0xF0) == 0xA0 && b(3) == 0xED &&
        (b(4) & 0xF0) == 0xB0) {
      uint32_t hi = 0xD800u | ((b(1) & 0x0Fu) << 6) | (b(2) & 0x3Fu);
      uint32_t lo = 0xDC00u | ((b(4) & 0x0Fu) << 6) | (b(5) & 0x3Fu);
      uint32_t cp = 0x10000u + ((hi - 0xD800u) << 10) + (lo - 0xDC00u);
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      i += 6;
      continue;
    }
    check(b(0) != 0);  // a link never holds U+0000, nor the encoder raw NULs
    out.push_back(m[i++]);
  }
  return out;
}

// The length of the five fields after the key identifier, with their dots.
size_t last_fields_len(const std::string& link) {
  size_t end = link.size();
  for (int i = 0; i < 5; ++i) {
    end = link.rfind('.', end - 1);
    check(end != std::string::npos);
  }
  return link.size() - end;
}

// The link's fields after the key identifier, read from the right: expiry,
// nonce, random, signature, payload.
std::vector<std::string> last_fields(const std::string& link) {
  std::vector<std::string> fields;
  size_t end = link.size();
  for (int i = 0; i < 5; ++i) {
    size_t dot = link.rfind('.', end - 1);
    check(dot != std::string::npos);
    fields.insert(fields.begin(), link.substr(dot + 1, end - dot - 1));
    end = dot;
  }
  return fields;
}

// The clock the library reads (time() may lag it: it can read a coarse clock).
int64_t realtime_secs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

// The number of places where the route could end the base URL, counted as
// the opener counts them.
size_t num_route_candidates(const std::string& link) {
  const std::string head = link.substr(0, link.size() - last_fields_len(link));
  size_t n = 0;
  for (size_t at = head.find("/r/v2."); at != std::string::npos; at = head.find("/r/v2.", at + 1)) ++n;
  return n;
}

// check_link opens link with secret and checks its expiry and sealed claims
// against the options document and the clock readings around the mint. It
// gives nothing for a link that the opener refuses to search (its key
// identifier and base URL hold too many routes).
std::optional<signedlink::server::OpenedLink> check_link(const std::string& link,
                                                         const std::string& secret,
                                                         const std::string& options_text,
                                                         int64_t before) {
  signedlink::server::OpenedLink opened;
  // Any length, and expired links opened too: their claims are checked below.
  signedlink::server::OpenSettings settings;
  settings.max_link_len = INT64_MAX;
  settings.open_expired_for_diagnostics = true;
  const signedlink::server::OpenParams params = signedlink::server::make_open_params(settings).value();
  const int64_t now_secs = realtime_secs();
  auto status = signedlink::server::open_link(opened, link, secret, params, now_secs);
  if (num_route_candidates(link) > signedlink::server::kMaxRouteCandidates) {
    check(status == signedlink::server::OpenStatus::kMalformed);
    return std::nullopt;
  }
  // A negative or zero time to live gives a link that is already expired.
  check(status == signedlink::server::OpenStatus::kOk ||
        status == signedlink::server::OpenStatus::kExpired);
  check(opened.base_url.empty() || opened.base_url.back() != '/');

  // The sealed claims are exactly those written from the options document.
  signedlink::MintOptions options;
  check(static_cast<bool>(signedlink::parse_mint_options(options, options_text)));
  std::vector<std::string> fields = last_fields(link);
  check(fields[1].size() == 16 && fields[2].size() == 24 && fields[3].size() == 22);
  signedlink::ClaimSet claims{options, opened.kid, opened.expires_at, fields[1]};
  check(signedlink::claims_json(claims).view() == opened.claims_json);
  // The expiry is the clock reading of the mint plus the time to live; a sum
  // beyond the signed 64-bit range saturates.
  const __int128 ttl = options.ttl_sec;
  if (opened.expires_at == INT64_MAX) {
    check(now_secs + ttl >= INT64_MAX);
  } else {
    const __int128 minted_at = opened.expires_at - ttl;
    check(minted_at >= before && minted_at <= now_secs);
  }
  return opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t flags = in.byte();
  const bool null_env = flags & 1;
  const bool removed = flags & 2;
  const int num_faults = ((flags >> 2) & 3) * 2;
  const uint8_t removed_fn = in.byte();

  FakeJvm vm;
  bool faulted = null_env || removed;
  if (removed) vm.remove(kFunctions[removed_fn % kNumFunctions]);
  for (int i = 0; i < num_faults; ++i) {
    const uint8_t a = in.byte();
    const char* fn = kFaultable[a & 3];
    Fault f = kFaults[(a >> 2) & 3];
    if (f == Fault::kNone) continue;
    if ((a & 3) == 3) f = Fault::kNull;
    vm.fail(fn, a >> 5, f);
    // The string read: whichever of the two ways reads the argument.
    if ((a & 3) == 1) vm.fail("GetStringUTFRegion", a >> 5, f);
    faulted = true;
  }

  Argument args[4];
  for (int i = 0; i < 4; ++i) {
    uint8_t form = in.byte();
    if (form == 0) continue;
    if (form == 1) {
      args[i].form = Argument::kNotString;
      continue;
    }
    args[i].form = Argument::kString;
    args[i].vm_bytes = i < 3 ? in.bytes(in.byte()) : in.rest();
  }
  jstring refs[4];
  for (int i = 0; i < 4; ++i) {
    refs[i] = args[i].form == Argument::kNull      ? nullptr
              : args[i].form == Argument::kNotString ? vm.not_a_string()
                                                     : vm.string(args[i].vm_bytes);
  }

  const int64_t before = realtime_secs();
  jstring link = Java_com_velmoratsdk_SignedLink_nativeMint(null_env ? nullptr : vm.env(), nullptr,
                                                            refs[0], refs[1], refs[2], refs[3]);

  check(!vm.rule_broken());
  check(vm.buffers_outstanding() == 0);
  check(vm.created().size() <= 1);
  const std::string secret = clean_read(args[0]);
  const std::string kid = clean_read(args[1]);
  const std::string base = clean_read(args[2]);
  const std::string options_text = clean_read(args[3]);

  if (!faulted) {
    // Without VM failures the outcome is fixed by the inputs alone: a link
    // exactly when the secret is not empty, the document is accepted and the
    // id is not blank.
    signedlink::MintOptions options;
    const bool accepted = static_cast<bool>(signedlink::parse_mint_options(options, options_text));
    const bool expect_link =
        !secret.empty() && accepted && !signedlink::content_id_is_blank(options.id);
    check((link != nullptr) == expect_link);
    check(!vm.exception_pending());
  }
  if (vm.exception_pending()) check(link == nullptr);
  if (null_env) check(link == nullptr && vm.calls().empty());
  if (link == nullptr) return 0;

  check(vm.created().size() == 1);
  const std::string text = from_modified_utf8(vm.bytes_of(link));
  // Under VM failures an argument may read as the empty text, but never as
  // anything else; an empty secret or options document gives no link, so
  // those two were read intact.
  std::optional<signedlink::server::OpenedLink> checked = check_link(text, secret, options_text, before);
  if (!checked) return 0;
  const signedlink::server::OpenedLink& opened = *checked;
  if (faulted) {
    check(opened.kid == kid || opened.kid.empty());
    check(opened.base_url == signedlink::normalised_base_url(base) || opened.base_url.empty());
  } else {
    check(opened.kid == kid);
    check(opened.base_url == signedlink::normalised_base_url(base));
  }
  return 0;
}
