// The options reader: one pass over the options document that validates all
// of it and fills MintOptions from the members of the top-level object as it
// meets them. Lenient by key (a missing key or a value of another JSON type
// gives the key's default), strict on the document (any JSON fault refuses).
#include <cstring>
#include <new>
#include <optional>
#include <utility>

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

// The first buffers of a request: its texts and its list entries usually fit.
constexpr size_t kInitialTextStorage = 4096;
constexpr size_t kInitialListEntries = 16;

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
  return slot.len == name.size() && slot.packed == pack(name) ? slot.key : OptionKey::kOther;
}

// What the pass has read so far: texts as slots in the text storage (their
// bytes may still move while the storage grows), to be turned into views
// once the document is accepted.
struct Reading {
  std::optional<TextSlot> op, type, id, dub, audio, lang, format;
  std::optional<ListSlot> servers, providers;
};

std::optional<TextSlot> text_rule(Text& storage, const JsonValue& v) {
  if (v.kind != JsonKind::kString) return std::nullopt;
  return json_append_text(storage, v.string);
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
void apply(MintOptions& out, Reading& r, OptionKey key, const JsonValue& v) {
  Text& storage = out.text_storage;
  switch (key) {
    case OptionKey::kOp: r.op = text_rule(storage, v); break;
    case OptionKey::kType: r.type = text_rule(storage, v); break;
    case OptionKey::kId: r.id = text_rule(storage, v); break;
    case OptionKey::kSeason: out.season = count_rule(v); break;
    case OptionKey::kEpisode: out.episode = count_rule(v); break;
    case OptionKey::kDub: r.dub = text_rule(storage, v); break;
    case OptionKey::kAudio: r.audio = text_rule(storage, v); break;
    case OptionKey::kLang: r.lang = text_rule(storage, v); break;
    case OptionKey::kFormat: r.format = text_rule(storage, v); break;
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
bool read_options_object(MintOptions& out, Reading& r, JsonCursor& cursor) {
  (void)cursor.consume('{');
  cursor.skip_whitespace();
  if (cursor.consume('}')) return true;
  JsonString name;
  JsonValue value;
  for (;;) {
    if (!cursor.read_member_key(name)) return false;
    OptionKey key = option_key_of(name);
    if (key == OptionKey::kServers || key == OptionKey::kProviders) {
      if (out.list_storage.empty()) out.list_storage.reserve(kInitialListEntries * sizeof(TextSlot));
      if (!read_string_list(key == OptionKey::kServers ? r.servers : r.providers, out.text_storage,
                            out.list_storage, cursor, 1)) {
        return false;
      }
    } else {
      // Values of other keys are validated but never decoded or kept.
      if (!cursor.read_value(value, 1)) return false;
      apply(out, r, key, value);
    }
    cursor.skip_whitespace();
    if (cursor.consume('}')) return true;
    if (!cursor.consume(',')) return false;
    cursor.skip_whitespace();
  }
}

std::optional<std::string_view> view_of(const Text& storage, const std::optional<TextSlot>& slot) {
  if (!slot) return std::nullopt;
  return storage.view(*slot);
}

// Turns the list entries, which the pass stored as slots, into views in
// place: a slot and a view have the same size, so entry i of either kind
// occupies the same bytes.
void finish_lists(MintOptions& out) {
  static_assert(sizeof(TextSlot) == sizeof(std::string_view));
  static_assert(alignof(TextSlot) == alignof(std::string_view));
  auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(out.list_storage.data()));
  const size_t num_entries = out.list_storage.size() / sizeof(TextSlot);
  for (size_t i = 0; i < num_entries; ++i) {
    TextSlot slot;
    std::memcpy(&slot, bytes + i * sizeof slot, sizeof slot);
    new (bytes + i * sizeof slot) std::string_view(out.text_storage.view(slot));
  }
}

std::optional<TextViewList> list_of(const MintOptions& out, const std::optional<ListSlot>& slot) {
  if (!slot) return std::nullopt;
  if (slot->num_items == 0) return TextViewList();
  const auto* entries = reinterpret_cast<const std::string_view*>(out.list_storage.data());
  return TextViewList(entries + slot->first, slot->num_items);
}

}  // namespace

bool parse_mint_options(MintOptions& out, std::string_view document) {
  out = MintOptions();
  Reading r;
  JsonCursor cursor(document);
  cursor.skip_whitespace();
  if (cursor.peek() == '{') {
    // The kept texts decode to at most the document's length; one buffer of
    // that size (up to a bound, past which it grows) holds all of them.
    out.text_storage.reserve(document.size() < kInitialTextStorage ? document.size() : kInitialTextStorage);
    if (!read_options_object(out, r, cursor)) return false;
  } else if (!cursor.skip_value(0)) {
    // Any other top-level value is read (and must be valid), but every key
    // counts as missing.
    return false;
  }
  cursor.skip_whitespace();
  if (!cursor.at_end()) return false;
  if (!r.id || r.id->len == 0) return false;

  // The storage no longer grows: the views can be made.
  const Text& storage = out.text_storage;
  out.id = storage.view(*r.id);
  if (r.op) out.op = storage.view(*r.op);
  if (r.type) out.type = storage.view(*r.type);
  out.dub = view_of(storage, r.dub);
  out.audio = view_of(storage, r.audio);
  out.lang = view_of(storage, r.lang);
  out.format = view_of(storage, r.format);
  finish_lists(out);
  out.servers = list_of(out, r.servers);
  out.providers = list_of(out, r.providers);
  return true;
}

}  // namespace signedlink
