// The library's two exported entry points. Every refusal becomes a null
// result; no Java exception is raised, cleared or described here, and nothing
// outlives the call.
#include <jni.h>

#include <utility>

#include "base/text.h"
#include "binding/host_string.h"
#include "link/link_text.h"
#include "link/mint_link.h"
#include "options/mint_options.h"

namespace {
constexpr char kVersion[] = SIGNEDLINK_VERSION;  // from the VERSION file, through CMake
}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_velmoratsdk_SignedLink_nativeMint(
    JNIEnv* env, jclass /*unused*/, jstring secret, jstring kid, jstring base_url,
    jstring options_json) {
  using namespace signedlink;
  HostSession session{env};
  // The three key texts share one buffer, on the stack when they fit (wiped
  // when released).
  HostTexts key_texts;
  const TextSlot secret_at = key_texts.read(session, secret);
  const TextSlot kid_at = key_texts.read(session, kid);
  const TextSlot base_url_at = key_texts.read(session, base_url);
  // The options document is read in a buffer on the stack (or, when long,
  // where the VM holds it): the reader checks all of it (UTF-8 included) and
  // copies only the texts it keeps.
  struct Request {
    MintOptions options;
    bool readable = false;
  } request;
  read_host_bytes(
      session, options_json,
      [](void* ctx, std::string_view document) {
        auto* r = static_cast<Request*>(ctx);
        r->readable = static_cast<bool>(parse_mint_options(r->options, document));
      },
      &request);
  // With an exception pending the caller receives it and ignores the result,
  // and the result could not be made anyway, so nothing is minted: the clock
  // is not read and no random bytes are drawn.
  if (session.exception_pending || !request.readable) return nullptr;
  const MintOptions& options = request.options;
  // The buffer no longer grows, so the views into it stay valid.
  const LinkKeys keys{key_texts.view(secret_at), key_texts.view(kid_at), key_texts.view(base_url_at)};
  // The link text is followed by the NUL that the VM's string call needs.
  static_assert(kHostStringTerminatorLen <= kLinkTextSpareLen);
  MintResult link = mint_link(keys, options);
  if (!link) return nullptr;
  // The link is ASCII but for the key identifier and the base URL, so its
  // modified UTF-8 is its own bytes when theirs are: only they are looked at.
  if (is_own_modified_utf8(keys.kid) && is_own_modified_utf8(keys.base_url)) {
    return new_host_string_in_place(session, std::move(link.value()));
  }
  return new_host_string(session, link.value().view());
}

extern "C" JNIEXPORT jstring JNICALL Java_com_velmoratsdk_SignedLink_nativeVersion(
    JNIEnv* env, jclass /*unused*/) {
  signedlink::HostSession session{env};
  return signedlink::new_host_string(session, kVersion);
}
