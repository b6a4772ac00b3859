// The options reader: one pass over the options document that validates all
// of it and fills MintOptions from the members of the top-level object as it
// meets them. Lenient by key (a missing key or a value of another JSON type
// gives the key's default), strict on the document (any JSON fault refuses).
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "base/memory.h"

#include "options/json_reader.h"
#include "options/mint_options.h"
#include "options/string_list.h"

namespace signedlink {
namespace {

enum class OptionKey : uint8_t {
  kOther,
  kOp,
  kType,
  kId,
  kSeason,
  kEpisode,
  kDub,
  kAudio,
  kLang,
  kServers,
  kProviders,
  kVerify,
  kExpand,
  kStream,
  kSubtitles,
  kOpensubs,
  kPreferAlt,
  kCompact,
  kFormat,
  kTtlSec,
};

struct KeyName {
  std::string_view name;
  OptionKey key;
};

constexpr KeyName kKeyNames[] = {
    {"op", OptionKey::kOp},           {"type", OptionKey::kType},
    {"id", OptionKey::kId},           {"s", OptionKey::kSeason},
    {"e", OptionKey::kEpisode},       {"dub", OptionKey::kDub},
    {"audio", OptionKey::kAudio},     {"lang", OptionKey::kLang},
    {"servers", OptionKey::kServers}, {"providers", OptionKey::kProviders},
    {"verify", OptionKey::kVerify},   {"expand", OptionKey::kExpand},
    {"stream", OptionKey::kStream},   {"subtitles", OptionKey::kSubtitles},
    {"opensubs", OptionKey::kOpensubs}, {"preferAlt", OptionKey::kPreferAlt},
    {"compact", OptionKey::kCompact}, {"format", OptionKey::kFormat},
    {"ttlSec", OptionKey::kTtlSec},
};

// The first buffer of a request's texts: the kept texts of a usual request fit.
constexpr size_t kInitialTextStorage = 4096;

// No option key is longer than this; a longer key is never looked up.
constexpr size_t kMaxKeyLen = 9;

// The first eight bytes of a key (zero-padded) and its ninth, so that a
// lookup is integer comparisons rather than a call to memcmp per table entry.
struct PackedKey {
  uint64_t head = 0;
  uint8_t ninth = 0;
  friend constexpr bool operator==(const PackedKey&, const PackedKey&) = default;
};

constexpr PackedKey pack(std::string_view name) {
  PackedKey k;
  for (size_t i = 0; i < name.size() && i < 8; ++i) k.head |= uint64_t{static_cast<uint8_t>(name[i])} << (8 * i);
  if (name.size() > 8) k.ninth = static_cast<uint8_t>(name[8]);
  return k;
}

// pack_loaded is pack for a key of 1 to kMaxKeyLen bytes, from loads that
// stay inside it: two that overlap, or the first, middle and last bytes.
static_assert(std::endian::native == std::endian::little, "loads put the first byte lowest");
PackedKey pack_loaded(std::string_view name) {
  const char* p = name.data();
  const size_t n = name.size();
  PackedKey k;
  if (n >= 8) {
    std::memcpy(&k.head, p, 8);
    if (n > 8) k.ninth = static_cast<uint8_t>(p[8]);
  } else if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    k.head = uint64_t{lo} | uint64_t{hi} << (8 * (n - 4));
  } else {
    k.head = uint64_t{static_cast<uint8_t>(p[0])} | uint64_t{static_cast<uint8_t>(p[n / 2])} << (8 * (n / 2)) |
             uint64_t{static_cast<uint8_t>(p[n - 1])} << (8 * (n - 1));
  }
  return k;
}

// A perfect hash of the nineteen keys: from the first byte, the last byte and
// the length to one of 32 slots, so a lookup is one comparison.
constexpr size_t slot_of(std::string_view name) {
  return (static_cast<uint8_t>(name.front()) * 14u + static_cast<uint8_t>(name.back()) * 12u + name.size()) & 31u;
}

struct KeySlot {
  PackedKey packed;
  size_t len = 0;  // 0: no key hashes here
  OptionKey key = OptionKey::kOther;
};

constexpr auto kKeySlots = [] {
  struct Table {
    KeySlot slots[32];
  } t{};
  for (const KeyName& k : kKeyNames) t.slots[slot_of(k.name)] = KeySlot{pack(k.name), k.name.size(), k.key};
  return t;
}();

// The hash is perfect: every key has a slot of its own.
constexpr bool keys_have_own_slots() {
  for (const KeyName& k : kKeyNames) {
    if (kKeySlots.slots[slot_of(k.name)].key != k.key) return false;
  }
  return true;
}
static_assert(keys_have_own_slots());

// Keys compare byte for byte after escape decoding ("\u0069d" is "id"), with
// no trimming and no case folding.
OptionKey option_key_of(const JsonString& key) {
  char decoded[kMaxKeyLen];
  std::string_view name = key.raw;
  if (key.has_escapes) {
    size_t len = json_decoded_len(key);
    if (len > kMaxKeyLen) return OptionKey::kOther;
    json_decode(decoded, key);
    name = std::string_view(decoded, len);
  }
  if (name.size() > kMaxKeyLen || name.empty()) return OptionKey::kOther;
  const KeySlot& slot = kKeySlots.slots[slot_of(name)];
  return slot.len == name.size() && slot.packed == pack_loaded(name) ? slot.key : OptionKey::kOther;
}

// What the pass has read so far: the kept texts as views into the request's
// text storage and the lists as runs of its entries. When the storage must
// grow, every view moves with it (grow_storage), so the views are valid at
// every step.
struct Reading {
  MintOptions& out;
  std::optional<std::string_view> op, type, id, dub, audio, lang, format;
  std::optional<ListSlot> servers, providers;
};

// Moves the storage to a buffer with room for extra more bytes, and every
// view into it along: offsets are taken while the old buffer still exists.
// Only documents whose kept texts outgrow the first buffer come here, so it
// stays out of line and keep_text's common path saves few registers.
[[gnu::noinline, gnu::cold]] void grow_storage(Reading& r, size_t extra) {
  Text& storage = r.out.text_storage;
  TextViewArray& entries = r.out.list_storage;
  const char* old_base = storage.data();
  std::optional<std::string_view>* texts[] = {&r.op, &r.type, &r.id, &r.dub, &r.audio, &r.lang, &r.format};
  size_t text_offsets[std::size(texts)] = {};
  for (size_t i = 0; i < std::size(texts); ++i) {
    if (*texts[i] && !(*texts[i])->empty()) text_offsets[i] = static_cast<size_t>((*texts[i])->data() - old_base);
  }
  const size_t num_entries = entries.size();
  auto* entry_offsets = static_cast<size_t*>(checked_alloc(num_entries * sizeof(size_t)));
  for (size_t i = 0; i < num_entries; ++i) {
    const std::string_view e = entries.data()[i];
    entry_offsets[i] = e.empty() ? 0 : static_cast<size_t>(e.data() - old_base);
  }

  const size_t needed = checked_size_add(storage.size(), extra);
  const size_t doubled = checked_size_add(storage.capacity(), storage.capacity());
  storage.reserve(needed > doubled ? needed : doubled);

  const char* base = storage.data();
  for (size_t i = 0; i < std::size(texts); ++i) {
    if (*texts[i] && !(*texts[i])->empty()) **texts[i] = std::string_view(base + text_offsets[i], (*texts[i])->size());
  }
  for (size_t i = 0; i < num_entries; ++i) {
    std::string_view& e = entries.data()[i];
    if (!e.empty()) e = std::string_view(base + entry_offsets[i], e.size());
  }
  release_wiped(entry_offsets, num_entries * sizeof(size_t));
}

// Keeps the decoded bytes of s in the request's text storage.
std::string_view keep_text(Reading& r, const JsonString& s) {
  const size_t len = s.has_escapes ? json_decoded_len(s) : s.raw.size();
  if (len == 0) return std::string_view();
  Text& storage = r.out.text_storage;
  if (len > storage.capacity() - storage.size()) [[unlikely]] grow_storage(r, len);
  char* at = storage.append_uninitialized(len);
  if (s.has_escapes) {
    json_decode(at, s);
  } else {
    copy_bytes(at, s.raw.data(), len);
  }
  return {at, len};
}

std::string_view keep_list_text(void* ctx, const JsonString& s) { return keep_text(*static_cast<Reading*>(ctx), s); }

std::optional<std::string_view> text_rule(Reading& r, const JsonValue& v) {
  if (v.kind != JsonKind::kString) return std::nullopt;
  return keep_text(r, v.string);
}

bool boolean_rule(const JsonValue& v) { return v.kind == JsonKind::kTrue; }

uint32_t count_rule(const JsonValue& v) {
  std::optional<int64_t> n = json_int64_view(v);
  if (!n) return 1;
  if (*n < 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(*n) & 0xFFFFFFFFu);
}

// A member of the top-level object replaces whatever an earlier member of the
// same name set, so the last duplicate wins, also when its value does not
// count and the field goes back to its default.
void apply(Reading& r, OptionKey key, const JsonValue& v) {
  MintOptions& out = r.out;
  switch (key) {
    case OptionKey::kOp: r.op = text_rule(r, v); break;
    case OptionKey::kType: r.type = text_rule(r, v); break;
    case OptionKey::kId: r.id = text_rule(r, v); break;
    case OptionKey::kSeason: out.season = count_rule(v); break;
    case OptionKey::kEpisode: out.episode = count_rule(v); break;
    case OptionKey::kDub: r.dub = text_rule(r, v); break;
    case OptionKey::kAudio: r.audio = text_rule(r, v); break;
    case OptionKey::kLang: r.lang = text_rule(r, v); break;
    case OptionKey::kFormat: r.format = text_rule(r, v); break;
    case OptionKey::kVerify: out.verify = boolean_rule(v); break;
    case OptionKey::kExpand: out.expand = boolean_rule(v); break;
    case OptionKey::kStream: out.stream = boolean_rule(v); break;
    case OptionKey::kOpensubs: out.opensubs = boolean_rule(v); break;
    case OptionKey::kPreferAlt: out.prefer_alt = boolean_rule(v); break;
    case OptionKey::kCompact: out.compact = boolean_rule(v); break;
    case OptionKey::kSubtitles: {
      std::optional<int64_t> n = json_int64_view(v);
      out.subtitles = !n || *n != 0;
      break;
    }
    case OptionKey::kTtlSec: {
      std::optional<int64_t> n = json_int64_view(v);
      out.ttl_sec = n ? *n : 600;
      break;
    }
    case OptionKey::kServers:
    case OptionKey::kProviders:  // read by read_string_list
    case OptionKey::kOther: break;
  }
}

// Reads the top-level object, whose opening brace is next.
bool read_options_object(Reading& r, JsonCursor& cursor) {
  (void)cursor.consume('{');
  cursor.skip_whitespace();
  if (cursor.consume('}')) return true;
  JsonString name;
  JsonValue value;
  for (;;) {
    if (!cursor.read_member_key(name)) return false;
    OptionKey key = option_key_of(name);
    if (key == OptionKey::kServers || key == OptionKey::kProviders) {
      if (!read_string_list(key == OptionKey::kServers ? r.servers : r.providers, r.out.list_storage,
                            cursor, 1, keep_list_text, &r)) {
        return false;
      }
    } else {
      // Values of other keys are validated but never decoded or kept.
      if (!cursor.read_value(value, 1)) return false;
      apply(r, key, value);
    }
    switch (cursor.next_element('}')) {
      case JsonNext::kElement: break;
      case JsonNext::kClose: return true;
      case JsonNext::kFault: return false;
    }
  }
}

std::optional<TextViewList> list_of(const MintOptions& out, const std::optional<ListSlot>& slot) {
  if (!slot) return std::nullopt;
  if (slot->num_items == 0) return TextViewList();
  return TextViewList(out.list_storage.data() + slot->first, slot->num_items);
}

}  // namespace

bool parse_mint_options(MintOptions& out, std::string_view document) {
  // Back to the defaults, without building a whole record to move in.
  static_cast<MintRequest&>(out) = MintRequest();
  out.text_storage.clear();
  out.list_storage.clear();
  Reading r{out, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  JsonCursor cursor(document);
  cursor.skip_whitespace();
  if (cursor.peek() == '{') {
    // The kept texts decode to at most the document's length; one buffer of
    // that size (up to a bound, past which it grows) holds all of them.
    out.text_storage.reserve(document.size() < kInitialTextStorage ? document.size() : kInitialTextStorage);
    if (!read_options_object(r, cursor)) return false;
  } else if (!cursor.skip_value(0)) {
    // Any other top-level value is read (and must be valid), but every key
    // counts as missing.
    return false;
  }
  cursor.skip_whitespace();
  if (!cursor.at_end()) return false;
  if (!r.id || r.id->empty()) return false;

  out.id = *r.id;
  if (r.op) out.op = *r.op;
  if (r.type) out.type = *r.type;
  out.dub = r.dub;
  out.audio = r.audio;
  out.lang = r.lang;
  out.format = r.format;
  out.servers = list_of(out, r.servers);
  out.providers = list_of(out, r.providers);
  return true;
}

}  // namespace signedlink
