// The per-thread random generator. Per-thread storage is a pthread key (a C++
// thread_local with a destructor needs a runtime hook that Android 21 lacks,
// and a trivial thread_local in a dlopen'ed object costs a TLS lookup call
// anyway). Fork is noticed through a process-wide generation counter that
// pthread_atfork handlers bump; every draw compares it with the generation its
// generator was keyed under, with a relaxed load.
#include "claims/random_source.h"

#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/base64url.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "claims/os_entropy.h"
#include "crypto/chacha20.h"

namespace signedlink {
namespace {

// One refill is this many bytes of keystream: the first 32 become the next
// key, the rest are handed out. 64 refills make up the 64 KiB under one key
// from the operating system.
constexpr size_t kRefillLen = 16 * kChaCha20BlockLen;
static_assert(kRandomBytesPerOsKey % kRefillLen == 0);

struct RandomState {
  uint8_t key[kChaCha20KeyLen];
  // Bytes [pos, kRefillLen) are yet to be handed out; the bytes before pos
  // are zero (handed out and wiped, or the key taken from them).
  uint8_t buf[kRefillLen];
  size_t pos;
  size_t generated_len;      // keystream made since the last key from the OS
  uint64_t fork_generation;  // g_fork_generation when last keyed from the OS
  uint64_t num_os_keyings;   // for tests and benchmarks
};

// Stored in the slot by the destructor, so that a draw from a later
// destructor of the same thread exit finds it and ends the process instead of
// making a generator that would never be released. Never dereferenced.
char g_teardown_marker;
void* teardown_marker() { return &g_teardown_marker; }

std::atomic<uint64_t> g_fork_generation{0};
std::atomic<void (*)(const void*, size_t)> g_release_observer{nullptr};

// Set-up of the key and of the fork handlers, once per process, at the first
// draw of the first thread that draws (never at load time).
enum : int { kSetupNone = 0, kSetupRunning = 1, kSetupDone = 2 };
std::atomic<int> g_setup{kSetupNone};
pthread_key_t g_key;

void on_fork() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

void release_generator(RandomState* state) {
  secure_wipe(state, sizeof *state);
  if (auto observer = g_release_observer.load(std::memory_order_acquire)) {
    observer(state, sizeof *state);
  }
  std::free(state);
}

// The destructor of the per-thread slot. Its marker rounds may come after a
// thread sanitizer has torn down its own per-thread state (it keeps its key's
// destructor for the last round), so this function carries none of its
// instrumentation, function entry included; it touches no shared memory.
#if defined(__has_attribute) && __has_attribute(disable_sanitizer_instrumentation)
#define SIGNEDLINK_NO_SANITIZER_HOOKS __attribute__((disable_sanitizer_instrumentation))
#else
#define SIGNEDLINK_NO_SANITIZER_HOOKS __attribute__((no_sanitize("thread")))
#endif
SIGNEDLINK_NO_SANITIZER_HOOKS void release_state(void* value) {
  // In a later round of this thread's destructors the marker comes back: it is
  // put in place again so that draws still find it. The C library stops after
  // PTHREAD_DESTRUCTOR_ITERATIONS rounds, and the marker owns no memory.
  if (value != teardown_marker()) release_generator(static_cast<RandomState*>(value));
  if (pthread_setspecific(g_key, teardown_marker()) != 0) {
    fatal_error("random source: cannot mark the per-thread slot");
  }
}

void set_up_once() {
  if (g_setup.load(std::memory_order_acquire) == kSetupDone) return;
  int expected = kSetupNone;
  if (g_setup.compare_exchange_strong(expected, kSetupRunning, std::memory_order_acquire)) {
    int err = pthread_key_create(&g_key, release_state);
    if (err != 0) fatal_error_errno("random source: pthread_key_create", err);
    // Both handlers bump the generation: the child must not go on with the
    // parent's keystream, and the parent must not go on with what the child
    // now holds a copy of.
    err = pthread_atfork(nullptr, on_fork, on_fork);
    if (err != 0) fatal_error_errno("random source: pthread_atfork", err);
    g_setup.store(kSetupDone, std::memory_order_release);
    return;
  }
  // Another thread is setting up; that is two quick calls, so a short spin
  // serves (it happens once per process at most, on a thread's first draw).
  while (g_setup.load(std::memory_order_acquire) != kSetupDone) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

void key_from_os(RandomState& s) {
  os_entropy_fill(s.key);
  s.generated_len = 0;
  s.fork_generation = g_fork_generation.load(std::memory_order_relaxed);
  ++s.num_os_keyings;
}

constexpr uint8_t kZeroNonce[kChaCha20NonceLen] = {};

void refill(RandomState& s) {
  if (s.generated_len >= kRandomBytesPerOsKey) key_from_os(s);
  // Each key makes exactly one refill, from counter 0, so a (key, counter)
  // pair is never used twice.
  chacha20_keystream(s.buf, s.key, 0, kZeroNonce);
  std::memcpy(s.key, s.buf, kChaCha20KeyLen);
  secure_wipe(s.buf, kChaCha20KeyLen);
  s.pos = kChaCha20KeyLen;
  s.generated_len += kRefillLen;
}

RandomState* create_state() {
  auto* s = static_cast<RandomState*>(checked_alloc(sizeof(RandomState)));
  std::memset(s, 0, sizeof *s);
  s->pos = kRefillLen;
  key_from_os(*s);
  int err = pthread_setspecific(g_key, s);
  if (err != 0) {
    release_wiped(s, sizeof *s);
    fatal_error_errno("random source: pthread_setspecific", err);
  }
  return s;
}

RandomState* state_for_draw() {
  set_up_once();
  void* value = pthread_getspecific(g_key);
  if (value == nullptr) return create_state();
  if (value == teardown_marker()) fatal_error("random source: draw during thread exit");
  auto* s = static_cast<RandomState*>(value);
  if (s->fork_generation != g_fork_generation.load(std::memory_order_relaxed)) {
    // The process has forked since this generator was keyed: the other side
    // holds the same key and buffer, so both are dropped, unread.
    secure_wipe(s->buf, sizeof s->buf);
    s->pos = kRefillLen;
    key_from_os(*s);
  }
  return s;
}

}  // namespace

void fill_random(std::span<uint8_t> out) {
  RandomState* s = state_for_draw();
  uint8_t* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    if (s->pos == kRefillLen) refill(*s);
    size_t n = kRefillLen - s->pos;
    if (n > left) n = left;
    std::memcpy(p, s->buf + s->pos, n);
    secure_wipe(s->buf + s->pos, n);
    s->pos += n;
    p += n;
    left -= n;
  }
}

void fill_random_text_and_bytes(char* text_out, size_t text_num_bytes, std::span<uint8_t> bytes) {
  RandomState* s = state_for_draw();
  const size_t num_bytes = text_num_bytes + bytes.size();
  if (num_bytes <= kRefillLen - s->pos) {
    // The usual case: the buffer holds them all, and they are encoded and
    // copied from where they lie.
    uint8_t* drawn = s->buf + s->pos;
    base64url_encode_to(text_out, {drawn, text_num_bytes});
    if (!bytes.empty()) std::memcpy(bytes.data(), drawn + text_num_bytes, bytes.size());
    secure_wipe(drawn, num_bytes);
    s->pos += num_bytes;
    return;
  }
  // Across a refill: the text in pieces of 48 bytes (a multiple of 3, so the
  // pieces' texts join into the whole text), then the bytes.
  uint8_t piece[48];
  for (size_t done = 0; done < text_num_bytes;) {
    const size_t n = text_num_bytes - done < sizeof piece ? text_num_bytes - done : sizeof piece;
    fill_random({piece, n});
    base64url_encode_to(text_out + done / 3 * 4, {piece, n});
    done += n;
  }
  secure_wipe(piece, sizeof piece);
  fill_random(bytes);
}

void random_text_into(char* out, FillRandomFn fill, void* ctx, size_t num_bytes) {
  uint8_t small[64];
  uint8_t* bytes = num_bytes <= sizeof small ? small : static_cast<uint8_t*>(checked_alloc(num_bytes));
  std::span<uint8_t> drawn(bytes, num_bytes);
  fill(ctx, drawn);
  base64url_encode_to(out, drawn);
  if (bytes == small) {
    secure_wipe(small, num_bytes);
  } else {
    release_wiped(bytes, num_bytes);
  }
}

uint64_t random_source_os_keyings_for_testing() {
  set_up_once();
  void* value = pthread_getspecific(g_key);
  if (value == nullptr || value == teardown_marker()) return 0;
  return static_cast<RandomState*>(value)->num_os_keyings;
}

void random_source_set_release_observer_for_testing(void (*observer)(const void*, size_t)) {
  g_release_observer.store(observer, std::memory_order_release);
}

}  // namespace signedlink
