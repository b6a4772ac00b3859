// The options reader: one pass over the options document that validates all
// of it and fills MintOptions from the members of the top-level object as it
// meets them. Lenient by key (a missing key or a value of another JSON type
// gives the key's default), strict on the document (any JSON fault refuses).
#include <cstring>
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

// No option key is longer than this; a longer key is never looked up.
constexpr size_t kMaxKeyLen = 9;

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
  if (name.size() > kMaxKeyLen) return OptionKey::kOther;
  for (const KeyName& k : kKeyNames) {
    if (k.name == name) return k.key;
  }
  return OptionKey::kOther;
}

// The texts whose defaults are filled in only once the document is accepted,
// so that a refused document allocates nothing for them.
struct PendingTexts {
  std::optional<Text> op;
  std::optional<Text> type;
};

std::optional<Text> text_rule(const JsonValue& v) {
  if (v.kind != JsonKind::kString) return std::nullopt;
  return json_text_of(v.string);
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
void apply(MintOptions& out, PendingTexts& pending, OptionKey key, const JsonValue& v) {
  switch (key) {
    case OptionKey::kOp: pending.op = text_rule(v); break;
    case OptionKey::kType: pending.type = text_rule(v); break;
    case OptionKey::kId: {
      std::optional<Text> id = text_rule(v);
      out.id = id ? std::move(*id) : Text();
      break;
    }
    case OptionKey::kSeason: out.season = count_rule(v); break;
    case OptionKey::kEpisode: out.episode = count_rule(v); break;
    case OptionKey::kDub: out.dub = text_rule(v); break;
    case OptionKey::kAudio: out.audio = text_rule(v); break;
    case OptionKey::kLang: out.lang = text_rule(v); break;
    case OptionKey::kFormat: out.format = text_rule(v); break;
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
bool read_options_object(MintOptions& out, PendingTexts& pending, JsonCursor& cursor) {
  (void)cursor.consume('{');
  cursor.skip_whitespace();
  if (cursor.consume('}')) return true;
  JsonString name;
  JsonValue value;
  for (;;) {
    if (!cursor.read_member_key(name)) return false;
    OptionKey key = option_key_of(name);
    if (key == OptionKey::kServers || key == OptionKey::kProviders) {
      if (!read_string_list(key == OptionKey::kServers ? out.servers : out.providers, cursor, 1)) {
        return false;
      }
    } else {
      // Values of other keys are validated but never decoded or kept.
      if (!cursor.read_value(value, 1)) return false;
      apply(out, pending, key, value);
    }
    cursor.skip_whitespace();
    if (cursor.consume('}')) return true;
    if (!cursor.consume(',')) return false;
    cursor.skip_whitespace();
  }
}

}  // namespace

bool parse_mint_options(MintOptions& out, std::string_view document) {
  out = MintOptions();
  PendingTexts pending;
  JsonCursor cursor(document);
  cursor.skip_whitespace();
  if (cursor.peek() == '{') {
    if (!read_options_object(out, pending, cursor)) return false;
  } else if (!cursor.skip_value(0)) {
    // Any other top-level value is read (and must be valid), but every key
    // counts as missing.
    return false;
  }
  cursor.skip_whitespace();
  if (!cursor.at_end()) return false;
  if (out.id.empty()) return false;
  out.op = pending.op ? std::move(*pending.op) : Text::copy_of("velmorat");
  out.type = pending.type ? std::move(*pending.type) : Text::copy_of("movie");
  return true;
}

}  // namespace signedlink
