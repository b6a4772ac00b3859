// The C face of the link opener for the nginx module (signedlink_nginx.h):
// key files read and checked at configuration time, settings checked once,
// and one open_link per request. Built with -fno-exceptions: nothing here
// throws into nginx; an allocation that fails ends the process, as
// everywhere in the project.
#include "signedlink_nginx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "link_opener/link_opener.h"

namespace server = signedlink::server;

namespace {

// A zero length gives an empty view without looking at p, so a C caller may pass a null pointer
// with length 0.
std::string_view view(const uint8_t* p, size_t len) {
  return len == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(p), len);
}

// Writes at most err_len bytes including the terminating NUL, so a long path or key identifier
// cuts the message short rather than overrunning err. The format attribute has the compiler check
// the arguments against fmt, counting from one: fmt is the third parameter and its values start at
// the fourth.
__attribute__((format(printf, 3, 4))) void say(char* err, size_t err_len, const char* fmt, ...) {
  if (err_len == 0) return;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(err, err_len, fmt, args);
  va_end(args);
}

// A secret in memory of its own, wiped when it goes.
struct Secret {
  uint8_t* bytes = nullptr;
  size_t len = 0;
};

}  // namespace

// kids and secrets are parallel: the secret of kids[i] is secrets[i]. Whatever adds, removes or
// reorders entries must do so in both.
struct sl_nginx_keys final : server::KeyLookup {
  std::vector<std::string> kids;  // not secret
  std::vector<Secret> secrets;

  ~sl_nginx_keys() override {
    // The length passed here must be the one the buffer was allocated with, which is why
    // sl_nginx_keys_add_file stores secrets in buffers of their exact size.
    for (Secret& s : secrets) signedlink::release_wiped(s.bytes, s.len);
  }

  // A few keys per location: a scan beats a hash.
  server::KeyAnswer find(std::string_view kid, std::string_view* secret) const override {
    for (size_t i = 0; i < kids.size(); ++i) {
      // The comparison is by exact bytes. The view handed out on a match points into the table's
      // own buffer, so it is good only as long as the table lives.
      if (kids[i] == kid) {
        *secret = view(secrets[i].bytes, secrets[i].len);
        return server::KeyAnswer::kSecret;
      }
    }
    return server::KeyAnswer::kNone;
  }
};

// The verifier borrows keys and does not free it; freeing the verifier leaves the table to its
// owner.
struct sl_nginx_verifier {
  server::OpenParams params;
  const sl_nginx_keys* keys = nullptr;
};

extern "C" {

sl_nginx_keys* sl_nginx_keys_new(void) { return new sl_nginx_keys(); }

void sl_nginx_keys_free(sl_nginx_keys* keys) { delete keys; }

int sl_nginx_keys_add_file(sl_nginx_keys* keys, const uint8_t* kid, size_t kid_len, const char* path, char* err,
                           size_t err_len) {
  const std::string kid_text(view(kid, kid_len));
  // Since find returns the first match, a second entry for the same identifier could never be
  // reached; it is refused before the file is opened.
  for (const std::string& k : keys->kids) {
    if (k == kid_text) {
      say(err, err_len, "the key identifier \"%s\" is given twice", kid_text.c_str());
      return -1;
    }
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    say(err, err_len, "cannot open the key file \"%s\": %s", path, std::strerror(errno));
    return -1;
  }
  struct stat st;
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    say(err, err_len, "the key file \"%s\" is not a regular file", path);
    return -1;
  }
  // Like ssh with its keys: a secret others may read (or replace) is refused.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    char mode[8];
    // The mask leaves at most four octal digits, which fit in mode with the NUL. A file with mode
    // 0640 is refused for its group read bit and shown as "0640".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    say(err, err_len, "the key file \"%s\" is accessible by its group or by others (mode %s): chmod 600 it", path,
        mode);
    return -1;
  }
  constexpr size_t kMaxKeyFileLen = 64 * 1024;
  if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kMaxKeyFileLen) {
    close(fd);
    say(err, err_len, st.st_size <= 0 ? "the key file \"%s\" is empty" : "the key file \"%s\" is larger than 64 KiB",
        path);
    return -1;
  }
  // The spare byte reveals growth: for a 32-byte file cap is 33, and a read that fills all 33
  // bytes shows that the file is longer than fstat said.
  const size_t cap = static_cast<size_t>(st.st_size) + 1;
  auto* buf = static_cast<uint8_t*>(signedlink::checked_alloc(cap));
  size_t len = 0;
  // read may return fewer bytes than asked for or be interrupted by a signal, so the loop goes on
  // until it gets no more or the buffer is full.
  while (len < cap) {
    const ssize_t n = read(fd, buf + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<size_t>(n);
  }
  close(fd);
  if (len == cap) {  // grew while being read
    signedlink::release_wiped(buf, cap);
    say(err, err_len, "the key file \"%s\" changed while it was read", path);
    return -1;
  }
  // One line break, as an editor leaves it; nothing else is removed.
  if (len > 0 && buf[len - 1] == '\n') {
    // "abc\r\n" goes from 5 bytes to 4, then to 3. "abc\n\n" keeps its first line break, and a
    // "\r" with no "\n" after it stays part of the secret.
    --len;
    if (len > 0 && buf[len - 1] == '\r') --len;
  }
  // Reached by a file holding just a line break, which passes the size check above.
  if (len == 0) {
    signedlink::release_wiped(buf, cap);
    say(err, err_len, "the key file \"%s\" holds no secret", path);
    return -1;
  }
  // The secret moves to a buffer of its exact length, and the read buffer is wiped over its whole
  // capacity, including the line break bytes.
  auto* bytes = static_cast<uint8_t*>(signedlink::checked_alloc(len));
  std::memcpy(bytes, buf, len);
  signedlink::release_wiped(buf, cap);
  // The table changes only here, after the last check, so a failed call leaves it as it was.
  keys->kids.push_back(kid_text);
  keys->secrets.push_back(Secret{bytes, len});
  return 0;
}

sl_nginx_verifier* sl_nginx_verifier_new(const sl_nginx_settings* s, const sl_nginx_keys* keys, char* err,
                                         size_t err_len) {
  if (keys == nullptr) {
    say(err, err_len, "no keys");
    return nullptr;
  }
  // Fields the caller leaves unset keep the defaults of OpenSettings; a max_link_len of 0 counts
  // as unset, while leeway_secs is always taken over.
  server::OpenSettings settings;
  if (s->key_label.set) settings.key_label = view(s->key_label.data, s->key_label.len);
  settings.leeway_secs = s->leeway_secs;
  if (s->max_link_len != 0) settings.max_link_len = s->max_link_len;
  if (s->expected_kid.set) settings.expected_kid = view(s->expected_kid.data, s->expected_kid.len);
  if (s->expected_base_url.set) settings.expected_base_url = view(s->expected_base_url.data, s->expected_base_url.len);
  auto params = server::make_open_params(settings);
  if (!params) {
    say(err, err_len, "%s", server::settings_error_text(params.error()));
    return nullptr;
  }
  auto* v = new sl_nginx_verifier();
  v->params = params.value();
  v->keys = keys;
  return v;
}

void sl_nginx_verifier_free(sl_nginx_verifier* verifier) { delete verifier; }

int64_t sl_nginx_leeway(const sl_nginx_verifier* verifier) { return verifier->params.leeway_secs(); }

// Asks for at least one byte even for an empty text, so a null result can only mean that the
// allocation failed.
static int copy_out(uint8_t** out, size_t* out_len, const std::string& text, sl_nginx_alloc_fn alloc, void* ctx) {
  *out_len = text.size();
  *out = static_cast<uint8_t*>(alloc(ctx, text.size() == 0 ? 1 : text.size()));
  if (*out == nullptr) return -1;
  if (!text.empty()) std::memcpy(*out, text.data(), text.size());
  return 0;
}

int sl_nginx_verify(const sl_nginx_verifier* verifier, const uint8_t* link, size_t link_len, int64_t now_secs,
                    sl_nginx_result* out, sl_nginx_alloc_fn alloc, void* alloc_ctx) {
  *out = sl_nginx_result{};
  // opened is local and its texts go when this function returns, hence the copies into the
  // caller's memory.
  server::OpenedLink opened;
  const server::OpenStatus status =
      server::open_link(opened, view(link, link_len), *verifier->keys, verifier->params, now_secs);
  // The plain cast is right only while both enums agree, which the assertions at the end of the
  // file enforce.
  out->status = static_cast<int>(status);
  out->reason = server::open_status_name(status);
  if (status != server::OpenStatus::kOk && status != server::OpenStatus::kExpired &&
      status != server::OpenStatus::kCannotOpen) {
    return 0;
  }
  out->expires_at = opened.expires_at;
  if (copy_out(&out->kid, &out->kid_len, opened.kid, alloc, alloc_ctx) != 0 ||
      copy_out(&out->base_url, &out->base_url_len, opened.base_url, alloc, alloc_ctx) != 0 ||
      copy_out(&out->link_nonce, &out->link_nonce_len, opened.link_nonce, alloc, alloc_ctx) != 0 ||
      copy_out(&out->link_random, &out->link_random_len, opened.link_random, alloc, alloc_ctx) != 0 ||
      copy_out(&out->claims_json, &out->claims_json_len, opened.claims_json, alloc, alloc_ctx) != 0) {
    // Texts copied before the failure are not released here; they stay with the caller's
    // allocator. out->status is already set by now, so the return value must be checked before it
    // is used.
    return -1;
  }
  return 0;
}

size_t sl_nginx_link_from_request(uint8_t* out, const uint8_t* base, size_t base_len, const uint8_t* target,
                                  size_t target_len) {
  return server::link_from_request_to(reinterpret_cast<char*>(out), view(base, base_len), view(target, target_len));
}

int sl_nginx_check_key_label(const uint8_t* label, size_t len) {
  return server::key_label_is_valid(view(label, len)) ? 1 : 0;
}

}  // extern "C"

// If a status is added or moved in one enum only, the changed numbers stop the build instead of
// turning one verdict into another.
static_assert(static_cast<int>(server::OpenStatus::kOk) == SL_NGINX_VALID);
static_assert(static_cast<int>(server::OpenStatus::kMalformed) == SL_NGINX_MALFORMED);
static_assert(static_cast<int>(server::OpenStatus::kBaseUrlMismatch) == SL_NGINX_BASE_URL_MISMATCH);
static_assert(static_cast<int>(server::OpenStatus::kUnknownKey) == SL_NGINX_UNKNOWN_KEY);
static_assert(static_cast<int>(server::OpenStatus::kKeyLookupFailed) == SL_NGINX_KEY_LOOKUP_FAILED);
static_assert(static_cast<int>(server::OpenStatus::kBadSignature) == SL_NGINX_BAD_SIGNATURE);
static_assert(static_cast<int>(server::OpenStatus::kExpired) == SL_NGINX_EXPIRED);
static_assert(static_cast<int>(server::OpenStatus::kCannotOpen) == SL_NGINX_CANNOT_OPEN);
