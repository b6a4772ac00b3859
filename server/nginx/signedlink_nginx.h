/* The C face of the link opener for the nginx module: settings checked once,
 * a key table filled from key files at configuration time, and one verify
 * per link. Implemented in C++ (signedlink_nginx.cc) over the project's own
 * opener and crypto; nothing here throws, logs or keeps a secret it was not
 * given to keep, and every copy of a secret is wiped before it is freed. */
#ifndef SIGNEDLINK_NGINX_H
#define SIGNEDLINK_NGINX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The verdicts, as the opener gives them (the replay check is the module's). */
enum {
  SL_NGINX_VALID = 0,
  SL_NGINX_MALFORMED,
  SL_NGINX_BASE_URL_MISMATCH,
  SL_NGINX_UNKNOWN_KEY,
  SL_NGINX_KEY_LOOKUP_FAILED,
  SL_NGINX_BAD_SIGNATURE,
  SL_NGINX_EXPIRED,
  SL_NGINX_CANNOT_OPEN
};

typedef struct sl_nginx_keys sl_nginx_keys;
typedef struct sl_nginx_verifier sl_nginx_verifier;

/* A text given by pointer and length; data may be NULL when set is 0. */
typedef struct {
  const uint8_t *data;
  size_t len;
  int set;
} sl_nginx_text;

typedef struct {
  sl_nginx_text key_label;         /* unset: the build's label */
  int64_t leeway_secs;             /* never negative */
  int64_t max_link_len;            /* at least 1; 0 here means the default, 8192 */
  sl_nginx_text expected_kid;
  sl_nginx_text expected_base_url;
} sl_nginx_settings;

/* What a verify found. The texts point into memory from the caller's
 * allocator; they are set once the signature verified (VALID, EXPIRED,
 * CANNOT_OPEN), the claims for VALID only. */
typedef struct {
  int status;
  const char *reason; /* "VALID" or the reason word; static */
  uint8_t *kid, *base_url, *link_nonce, *link_random, *claims_json;
  size_t kid_len, base_url_len, link_nonce_len, link_random_len, claims_json_len;
  int64_t expires_at;
} sl_nginx_result;

typedef void *(*sl_nginx_alloc_fn)(void *ctx, size_t len);

/* sl_nginx_keys_new returns an empty key table. */
sl_nginx_keys *sl_nginx_keys_new(void);

/* sl_nginx_keys_add_file reads the secret for kid from the file at path (a
 * NUL-terminated name) into keys: the file's bytes less one trailing "\n" or
 * "\r\n". Returns 0, or -1 with a message in err (never the secret) when the
 * file cannot be read, is not a regular file, is readable or writable by its
 * group or by others, is empty, or kid is already in the table. */
int sl_nginx_keys_add_file(sl_nginx_keys *keys, const uint8_t *kid, size_t kid_len, const char *path,
                           char *err, size_t err_len);

/* sl_nginx_keys_free wipes and frees keys; NULL is allowed. */
void sl_nginx_keys_free(sl_nginx_keys *keys);

/* sl_nginx_verifier_new checks settings and returns a verifier over keys
 * (which must outlive it), or NULL with a message in err. */
sl_nginx_verifier *sl_nginx_verifier_new(const sl_nginx_settings *settings, const sl_nginx_keys *keys,
                                         char *err, size_t err_len);

/* sl_nginx_verifier_free frees verifier; NULL is allowed. */
void sl_nginx_verifier_free(sl_nginx_verifier *verifier);

/* sl_nginx_leeway returns the verifier's leeway in seconds. */
int64_t sl_nginx_leeway(const sl_nginx_verifier *verifier);

/* sl_nginx_verify checks link at now_secs and fills out, copying texts with
 * alloc. Returns 0, or -1 when alloc failed. Safe from several processes and
 * threads at once. */
int sl_nginx_verify(const sl_nginx_verifier *verifier, const uint8_t *link, size_t link_len, int64_t now_secs,
                    sl_nginx_result *out, sl_nginx_alloc_fn alloc, void *alloc_ctx);

/* sl_nginx_link_from_request writes to out (room for base_len + target_len
 * bytes) the link of a request: base without its trailing "/" characters,
 * then target with the escapes that HTTP clients add undone. Returns its
 * length. */
size_t sl_nginx_link_from_request(uint8_t *out, const uint8_t *base, size_t base_len, const uint8_t *target,
                                  size_t target_len);

/* sl_nginx_check_key_label reports whether label is a usable key label (5
 * bytes of letters, digits, "-", ".", "_", "~"). */
int sl_nginx_check_key_label(const uint8_t *label, size_t len);

#ifdef __cplusplus
}
#endif

#endif
