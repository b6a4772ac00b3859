// The options reader: one pass over the options document that validates all
// of it and fills MintOptions from the members of the top-level object as it
// meets them. Lenient by key (a missing key or a value of another JSON type
// gives the key's default), strict on the document (any JSON fault refuses).
// The keys, their rules and their fields all come from the rows of
// options/option_rows.h.
#include <bit>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "base/fatal.h"
#include "base/memory.h"

#include "options/json_reader.h"
#include "options/mint_options.h"

namespace signedlink {

std::string_view options_fault_text(OptionsFault fault) {
  switch (fault) {
    case OptionsFault::kUnreadable: return "is not valid JSON in UTF-8";
    case OptionsFault::kRequiredMissing: return "has no string under the required key";
    case OptionsFault::kRequiredEmpty: return "has an empty string under the required key";
  }
  return "is refused";
}

namespace {

// ---- The key lookup ----

// A key's row, or kOther (one past the last row) for a key no row names.
constexpr uint8_t kOther = static_cast<uint8_t>(kNumOptionRows);
static_assert(kNumOptionRows < 0xFF);

constexpr size_t max_key_len() {
  size_t n = 0;
  for (const OptionRowInfo& row : kOptionRows) n = row.key.size() > n ? row.key.size() : n;
  return n;
}
// No key is longer than this; a longer one is never looked up.
constexpr size_t kMaxKeyLen = max_key_len();
static_assert(kMaxKeyLen <= 16, "a key is packed into two 8-byte words");

// A key of up to 16 bytes as two words: its first eight bytes (zero-padded)
// and, past eight bytes, its last eight, so that a lookup is integer
// comparisons rather than a call to memcmp per table entry.
struct PackedKey {
  uint64_t head = 0;
  uint64_t tail = 0;
  friend constexpr bool operator==(const PackedKey&, const PackedKey&) = default;
};

constexpr PackedKey pack(std::string_view name) {
  PackedKey k;
  const size_t n = name.size();
  for (size_t i = 0; i < n && i < 8; ++i) k.head |= uint64_t{static_cast<uint8_t>(name[i])} << (8 * i);
  if (n > 8) {
    for (size_t i = 0; i < 8; ++i) k.tail |= uint64_t{static_cast<uint8_t>(name[n - 8 + i])} << (8 * i);
  }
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
    if (n > 8) std::memcpy(&k.tail, p + n - 8, 8);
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

// A perfect hash of the keys from their first byte, last byte and length:
// (first * first_factor + last * last_factor + length) mod num_slots. The
// factors and the table size are searched for at compile time, so a row added
// needs no tuning by hand; the search fails the build if it finds none.
struct KeyHash {
  uint32_t first_factor = 0;
  uint32_t last_factor = 0;
  uint32_t mask = 0;
  [[nodiscard]] constexpr size_t slot_of(std::string_view name) const {
    return (static_cast<uint8_t>(name.front()) * first_factor + static_cast<uint8_t>(name.back()) * last_factor +
            name.size()) &
           mask;
  }
};

constexpr bool is_perfect(const KeyHash& h) {
  bool used[256] = {};
  for (const OptionRowInfo& row : kOptionRows) {
    const size_t slot = h.slot_of(row.key);
    if (used[slot]) return false;
    used[slot] = true;
  }
  return true;
}

constexpr KeyHash find_key_hash() {
  for (uint32_t num_slots = 32; num_slots <= 256; num_slots *= 2) {
    for (uint32_t a = 1; a < 64; ++a) {
      for (uint32_t b = 1; b < 64; ++b) {
        const KeyHash h{a, b, num_slots - 1};
        if (is_perfect(h)) return h;
      }
    }
  }
  return KeyHash{};
}

constexpr KeyHash kKeyHash = find_key_hash();
static_assert(kKeyHash.mask != 0, "no perfect hash of the option keys: widen find_key_hash's search");

struct KeySlot {
  PackedKey packed;
  size_t len = 0;  // 0: no key hashes here
  uint8_t row = kOther;
};

constexpr auto kKeySlots = [] {
  struct Table {
    KeySlot slots[kKeyHash.mask + 1];
  } t{};
  for (size_t i = 0; i < kNumOptionRows; ++i) {
    const std::string_view key = kOptionRows[i].key;
    t.slots[kKeyHash.slot_of(key)] = KeySlot{pack(key), key.size(), static_cast<uint8_t>(i)};
  }
  return t;
}();

// Keys compare byte for byte after escape decoding ("\u0069d" is "id"), with
// no trimming and no case folding.
uint8_t option_row_of(const JsonString& key) {
  char decoded[kMaxKeyLen];
  std::string_view name = key.raw;
  if (key.has_escapes) {
    size_t len = json_decoded_len(key);
    if (len > kMaxKeyLen) return kOther;
    json_decode(decoded, key);
    name = std::string_view(decoded, len);
  }
  if (name.size() > kMaxKeyLen || name.empty()) return kOther;
  const KeySlot& slot = kKeySlots.slots[kKeyHash.slot_of(name)];
  return slot.len == name.size() && slot.packed == pack_loaded(name) ? slot.row : kOther;
}

// ---- What the pass keeps ----

// Where a list of the request lies in the entries: a run of them.
struct ListSlot {
  size_t first = 0;
  size_t num_items = 0;
};

// The entries of the request's lists as they are read: where each text lies
// in the storage. The first kInline need no allocation (the lists of a usual
// request). Offsets and lengths are not secret, so the inline ones are not
// wiped; a heap array is, like every buffer the library frees.
class EntrySlots {
 public:
  static constexpr size_t kInline = 8;
  // Not defaulted, so that a value-initialised one leaves inline_ alone.
  EntrySlots() {}  // NOLINT(modernize-use-equals-default)
  EntrySlots(const EntrySlots&) = delete;
  EntrySlots& operator=(const EntrySlots&) = delete;
  ~EntrySlots() {
    if (data_ != inline_) release_wiped(data_, cap_ * sizeof(Entry));
  }
  void push_back(TextSlot s) {
    if (size_ == cap_) grow();
    data_[size_++] = Entry{s.offset, s.len};
  }
  // at is where entry i lies.
  [[nodiscard]] TextSlot at(size_t i) const { return TextSlot{data_[i].offset, data_[i].len}; }
  [[nodiscard]] size_t size() const { return size_; }

 private:
  [[gnu::noinline, gnu::cold]] void grow() {
    const size_t cap = checked_size_add(cap_, cap_);
    if (cap > static_cast<size_t>(PTRDIFF_MAX) / sizeof(Entry)) fatal_error("size computation overflow");
    auto* fresh = static_cast<Entry*>(checked_alloc(cap * sizeof(Entry)));
    std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(Entry));
    if (data_ != inline_) release_wiped(data_, cap_ * sizeof(Entry));
    data_ = fresh;
    cap_ = cap;
  }
  // An entry as plain words, so that the inline ones are left uninitialised:
  // only the entries below size_ are ever read.
  struct Entry {
    size_t offset;
    size_t len;
  };
  Entry inline_[kInline];
  Entry* data_ = inline_;
  size_t size_ = 0;
  size_t cap_ = kInline;
};

// ReadSlot<kind>: what the pass keeps of a row of that kind until the record
// is filled at the end. Texts and lists are kept as offsets into the storage,
// which may still grow; scalars go straight into the record.
struct NoSlot {};
template <OptionKind K>
struct ReadSlot {
  using type = NoSlot;
};
template <>
struct ReadSlot<OptionKind::kText> {
  using type = std::optional<TextSlot>;
};
template <>
struct ReadSlot<OptionKind::kRequiredText> {
  using type = std::optional<TextSlot>;
};
template <>
struct ReadSlot<OptionKind::kOptionalText> {
  using type = std::optional<TextSlot>;
};
template <>
struct ReadSlot<OptionKind::kTextList> {
  using type = std::optional<ListSlot>;
};

struct Reading {
  explicit Reading(MintOptions& record) : out(record) {}
  MintOptions& out;
  EntrySlots entries;
#define SIGNEDLINK_READ_SLOT(key, kind, member, default_value, claim, meaning) \
  [[no_unique_address]] ReadSlot<OptionKind::kind>::type member;
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_READ_SLOT)
#undef SIGNEDLINK_READ_SLOT
};

// The first buffer of a request's texts: the kept texts of a usual request fit.
constexpr size_t kInitialTextStorage = 4096;

// Gives the storage room for extra more bytes. Views into it are made only
// once the pass is over, so nothing points into the old buffer. Only
// documents whose kept texts (or, at the end, list entries) outgrow the first
// buffer come here, so it stays out of line and keep_text's common path
// saves few registers.
[[gnu::noinline, gnu::cold]] void grow_storage(Text& storage, size_t extra) {
  const size_t needed = checked_size_add(storage.size(), extra);
  const size_t doubled = checked_size_add(storage.capacity(), storage.capacity());
  storage.reserve(needed > doubled ? needed : doubled);
}

// Keeps the decoded bytes of s in the request's text storage.
TextSlot keep_text(Reading& r, const JsonString& s) {
  const size_t len = s.has_escapes ? json_decoded_len(s) : s.raw.size();
  if (len == 0) return TextSlot{};
  Text& storage = r.out.text_storage;
  if (len > storage.capacity() - storage.size()) [[unlikely]] grow_storage(storage, len);
  const size_t offset = storage.size();
  char* at = storage.append_uninitialized(len);
  if (s.has_escapes) {
    json_decode(at, s);
  } else {
    copy_bytes(at, s.raw.data(), len);
  }
  return TextSlot{offset, len};
}

// ---- The value rules, one per kind ----

// The list rule, on the member value at the cursor (whitespace before it
// skipped; one container open around it): for an array, a present list of its
// string elements in order, other elements validated and skipped; for any
// other value, an absent list. Whatever the slot held before is dropped, so
// the last of duplicate keys wins. Returns false when the value is not valid
// JSON.
bool read_list(Reading& r, std::optional<ListSlot>& out, JsonCursor& cursor) {
  constexpr size_t kNumOpen = 1;
  out.reset();
  if (cursor.peek() != '[') {
    JsonValue ignored;
    return cursor.read_value(ignored, kNumOpen);
  }
  if (kNumOpen + 1 >= kJsonNestingBudget) return false;
  (void)cursor.consume('[');
  ListSlot& list = out.emplace();
  list.first = r.entries.size();
  cursor.skip_whitespace();
  if (cursor.consume(']')) return true;
  JsonValue element;
  for (;;) {
    if (!cursor.read_value(element, kNumOpen + 1)) return false;
    if (element.kind == JsonKind::kString) {
      r.entries.push_back(keep_text(r, element.string));
      ++list.num_items;
    }
    switch (cursor.next_element(']')) {
      case JsonNext::kElement: break;
      case JsonNext::kClose: return true;
      case JsonNext::kFault: return false;
    }
  }
}

// take_value applies the rule of a kind to a value read from the document.
// Each is a few instructions, inlined into apply's case.
template <OptionKind K>
[[gnu::always_inline]] inline void take_value(Reading& r, typename ReadSlot<K>::type& slot, typename OptionField<K>::type& field,
                const typename OptionField<K>::type& default_value, const JsonValue& v) {
  if constexpr (K == OptionKind::kText || K == OptionKind::kRequiredText || K == OptionKind::kOptionalText) {
    (void)field;
    (void)default_value;
    if (v.kind != JsonKind::kString) {
      slot.reset();
    } else {
      slot = keep_text(r, v.string);
    }
  } else if constexpr (K == OptionKind::kFlag) {
    (void)r, (void)slot, (void)default_value;
    field = v.kind == JsonKind::kTrue;
  } else if constexpr (K == OptionKind::kOnUnlessZero) {
    (void)r, (void)slot, (void)default_value;
    const std::optional<int64_t> n = json_int64_view(v);
    field = !n || *n != 0;
  } else if constexpr (K == OptionKind::kCount) {
    (void)r, (void)slot;
    const std::optional<int64_t> n = json_int64_view(v);
    if (!n) {
      field = default_value;
    } else {
      field = *n < 0 ? 0u : static_cast<uint32_t>(static_cast<uint64_t>(*n) & 0xFFFFFFFFu);
    }
  } else if constexpr (K == OptionKind::kSeconds) {
    (void)r, (void)slot;
    const std::optional<int64_t> n = json_int64_view(v);
    field = n ? *n : default_value;
  } else {
    // kTextList: read from the cursor by read_list.
    (void)r, (void)slot, (void)field, (void)default_value, (void)v;
  }
}

// The defaults the claims writer and the documentation rely on: a flag is
// off, an on-unless-zero flag is on.
template <OptionKind K, class Field>
constexpr bool default_fits_kind(const Field& default_value) {
  if constexpr (K == OptionKind::kFlag) return !default_value;
  if constexpr (K == OptionKind::kOnUnlessZero) return default_value;
  (void)default_value;
  return true;
}
#define SIGNEDLINK_CHECK_DEFAULT(key, kind, member, default_value, claim, meaning) \
  static_assert(default_fits_kind<OptionKind::kind>(kOptionDefaults.member), "the default of " key " does not fit its kind");
SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_CHECK_DEFAULT)
#undef SIGNEDLINK_CHECK_DEFAULT

// A member of the top-level object replaces whatever an earlier member of the
// same name set, so the last duplicate wins, also when its value does not
// count and the field goes back to its default.
void apply(Reading& r, uint8_t row, const JsonValue& v) {
  switch (static_cast<OptionRow>(row)) {
#define SIGNEDLINK_APPLY(key, kind, member, default_value, claim, meaning)                          \
  case OptionRow::member:                                                                         \
    take_value<OptionKind::kind>(r, r.member, r.out.member, kOptionDefaults.member, v);           \
    break;
    SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_APPLY)
#undef SIGNEDLINK_APPLY
    default: break;  // kOther: a key no row names
  }
}

// The list slot of a row of kind kTextList.
template <OptionKind K, class Slot>
std::optional<ListSlot>* as_list_slot(Slot& slot) {
  if constexpr (K == OptionKind::kTextList) {
    return &slot;
  } else {
    (void)slot;
    return nullptr;
  }
}

std::optional<ListSlot>* list_slot_of(Reading& r, uint8_t row) {
  switch (static_cast<OptionRow>(row)) {
#define SIGNEDLINK_LIST_SLOT(key, kind, member, default_value, claim, meaning) \
  case OptionRow::member: return as_list_slot<OptionKind::kind>(r.member);
    SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_LIST_SLOT)
#undef SIGNEDLINK_LIST_SLOT
  }
  return nullptr;
}

// Whether each row (and kOther) reads a list: one byte load per key.
constexpr auto kIsListRow = [] {
  struct Table {
    bool rows[kNumOptionRows + 1];
  } t{};
  for (size_t i = 0; i < kNumOptionRows; ++i) t.rows[i] = kOptionRows[i].kind == OptionKind::kTextList;
  return t;
}();

bool is_list_row(uint8_t row) { return kIsListRow.rows[row]; }

// Reads the top-level object, whose opening brace is next.
bool read_options_object(Reading& r, JsonCursor& cursor) {
  (void)cursor.consume('{');
  cursor.skip_whitespace();
  if (cursor.consume('}')) return true;
  JsonString name;
  JsonValue value;
  for (;;) {
    if (!cursor.read_member_key(name)) return false;
    const uint8_t row = option_row_of(name);
    if (is_list_row(row)) {
      if (!read_list(r, *list_slot_of(r, row), cursor)) return false;
    } else {
      // Values of other keys are validated but never decoded or kept.
      if (!cursor.read_value(value, 1)) return false;
      apply(r, row, value);
    }
    switch (cursor.next_element('}')) {
      case JsonNext::kElement: break;
      case JsonNext::kClose: return true;
      case JsonNext::kFault: return false;
    }
  }
}

// ---- Filling the record ----

// Writes the entries of the lists after the texts as views, now that the
// storage grows no more (it may grow once here), and returns them.
const std::string_view* place_entries(Reading& r) {
  const size_t num = r.entries.size();
  if (num == 0) return nullptr;
  Text& storage = r.out.text_storage;
  constexpr size_t kAlign = alignof(std::string_view);
  const size_t pad = (kAlign - storage.size() % kAlign) % kAlign;
  if (num > (static_cast<size_t>(PTRDIFF_MAX) - pad) / sizeof(std::string_view)) fatal_error("size computation overflow");
  const size_t extra = pad + num * sizeof(std::string_view);
  if (extra > storage.capacity() - storage.size()) grow_storage(storage, extra);
  char* at = storage.append_uninitialized(extra);
  std::memset(at, 0, pad);  // not secret: padding
  const char* base = storage.data();
  auto* views = reinterpret_cast<std::string_view*>(at + pad);
  for (size_t i = 0; i < num; ++i) {
    const TextSlot slot = r.entries.at(i);
    new (views + i) std::string_view(base + slot.offset, slot.len);
  }
  return views;
}

// required_fault says why a row that is required refuses the request, if it
// does.
template <OptionKind K, class Slot>
std::optional<OptionsFault> required_fault(const Slot& slot) {
  if constexpr (K == OptionKind::kRequiredText) {
    if (!slot) return OptionsFault::kRequiredMissing;
    if (slot->len == 0) return OptionsFault::kRequiredEmpty;
  }
  (void)slot;
  return std::nullopt;
}

// fill_field sets a field from what the pass kept for it.
template <OptionKind K>
void fill_field(const Reading& r, const std::string_view* entries, const typename ReadSlot<K>::type& slot,
                typename OptionField<K>::type& field) {
  if constexpr (K == OptionKind::kText || K == OptionKind::kRequiredText || K == OptionKind::kOptionalText) {
    (void)entries;
    if (slot) field = r.out.text_storage.view(*slot);
  } else if constexpr (K == OptionKind::kTextList) {
    (void)r;
    if (slot) field = slot->num_items == 0 ? TextViewList() : TextViewList(entries + slot->first, slot->num_items);
  } else {
    (void)r, (void)entries, (void)slot, (void)field;
  }
}

}  // namespace

OptionsStatus parse_mint_options(MintOptions& out, std::string_view document) {
  // Back to the defaults, without building a whole record to move in.
  static_cast<MintRequest&>(out) = MintRequest();
  out.text_storage.clear();
  Reading r{out};
  JsonCursor cursor(document);
  cursor.skip_whitespace();
  bool readable;
  if (cursor.peek() == '{') {
    // The kept texts decode to at most the document's length; one buffer of
    // that size (up to a bound, past which it grows) holds all of them, and
    // in a usual request the entries of its lists after them.
    out.text_storage.reserve(document.size() < kInitialTextStorage ? document.size() : kInitialTextStorage);
    readable = read_options_object(r, cursor);
  } else {
    // Any other top-level value is read (and must be valid), but every key
    // counts as missing.
    readable = cursor.skip_value(0);
  }
  if (readable) {
    cursor.skip_whitespace();
    readable = cursor.at_end();
  }
  if (!readable) return OptionsStatus::error(OptionsRefusal{OptionsFault::kUnreadable, {}});

#define SIGNEDLINK_CHECK_REQUIRED(key, kind, member, default_value, claim, meaning)             \
  if (const std::optional<OptionsFault> fault = required_fault<OptionKind::kind>(r.member)) { \
    return OptionsStatus::error(OptionsRefusal{*fault, OptionRow::member});                  \
  }
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_CHECK_REQUIRED)
#undef SIGNEDLINK_CHECK_REQUIRED

  const std::string_view* entries = place_entries(r);
#define SIGNEDLINK_FILL(key, kind, member, default_value, claim, meaning) \
  fill_field<OptionKind::kind>(r, entries, r.member, out.member);
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_FILL)
#undef SIGNEDLINK_FILL
  return OptionsStatus::ok();
}

}  // namespace signedlink
