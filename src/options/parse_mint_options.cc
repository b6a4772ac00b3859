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
#include <type_traits>

#include "base/fatal.h"
#include "base/json_plain.h"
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

// ---- How the pass keeps each row ----

// How the pass reads a row's value and where it writes it: straight into
// the record's field, through a table of the fields of the class's type (its
// "keep"), in row order. Only lists wait for the end of the pass, when their
// entries are placed.
enum class ReadClass : uint8_t { kText, kOptionalText, kList, kFlag, kOnUnlessZero, kCount, kSeconds, kOther };

constexpr ReadClass read_class_of(OptionKind kind) {
  switch (kind) {
    case OptionKind::kText:
    case OptionKind::kRequiredText: return ReadClass::kText;
    case OptionKind::kOptionalText: return ReadClass::kOptionalText;
    case OptionKind::kTextList: return ReadClass::kList;
    case OptionKind::kFlag: return ReadClass::kFlag;
    case OptionKind::kOnUnlessZero: return ReadClass::kOnUnlessZero;
    case OptionKind::kCount: return ReadClass::kCount;
    case OptionKind::kSeconds: return ReadClass::kSeconds;
  }
  return ReadClass::kOther;
}

// The tables of the pass, one per field type: texts, optional texts, lists,
// flags (both kinds), counts, seconds.
enum class Keep : uint8_t { kTexts, kOptionalTexts, kLists, kFlags, kCounts, kSeconds, kCount };

constexpr Keep keep_of(ReadClass c) {
  switch (c) {
    case ReadClass::kText: return Keep::kTexts;
    case ReadClass::kOptionalText: return Keep::kOptionalTexts;
    case ReadClass::kList: return Keep::kLists;
    case ReadClass::kCount: return Keep::kCounts;
    case ReadClass::kSeconds: return Keep::kSeconds;
    default: return Keep::kFlags;
  }
}

// RowPlan: a row's read class and its index in its class's array.
struct RowPlan {
  ReadClass cls = ReadClass::kOther;
  uint8_t index = 0;
};

constexpr auto kRowPlans = [] {
  struct Table {
    RowPlan rows[kNumOptionRows];
    size_t num_kept[static_cast<size_t>(Keep::kCount)];
  } t{};
  for (size_t i = 0; i < kNumOptionRows; ++i) {
    const ReadClass c = read_class_of(kOptionRows[i].kind);
    size_t& n = t.num_kept[static_cast<size_t>(keep_of(c))];
    t.rows[i] = RowPlan{c, static_cast<uint8_t>(n++)};
  }
  return t;
}();
static_assert(kNumOptionRows < 256);

// The length of a class's array (at least one, so that none is empty).
constexpr size_t num_kept(Keep k) {
  const size_t n = kRowPlans.num_kept[static_cast<size_t>(k)];
  return n == 0 ? 1 : n;
}

// The index of a row in its class's array.
constexpr size_t kept_index(OptionRow row) { return kRowPlans.rows[static_cast<size_t>(row)].index; }

// Fields<Field, K>: the record's fields of one keep, by their index in it.
template <class Field, Keep K>
struct Fields {
  Field MintRequest::*at[num_kept(K)];
};

template <class Field, Keep K, class Member>
constexpr void put_field(Fields<Field, K>& t, OptionRow row, Member MintRequest::*member) {
  if constexpr (std::is_same_v<Member, Field>) {
    if (keep_of(kRowPlans.rows[static_cast<size_t>(row)].cls) == K) t.at[kept_index(row)] = member;
  }
}

template <class Field, Keep K>
constexpr Fields<Field, K> fields_of() {
  Fields<Field, K> t{};
#define SIGNEDLINK_PUT_FIELD(key, kind, member, default_value, claim, meaning) \
  put_field(t, OptionRow::member, &MintRequest::member);
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_PUT_FIELD)
#undef SIGNEDLINK_PUT_FIELD
  return t;
}

constexpr auto kTextFields = fields_of<std::string_view, Keep::kTexts>();
constexpr auto kOptionalTextFields = fields_of<std::optional<std::string_view>, Keep::kOptionalTexts>();
constexpr auto kFlagFields = fields_of<bool, Keep::kFlags>();
constexpr auto kCountFields = fields_of<uint32_t, Keep::kCounts>();
constexpr auto kSecondsFields = fields_of<int64_t, Keep::kSeconds>();

// ---- The key lookup ----

constexpr size_t max_key_len() {
  size_t n = 0;
  for (const OptionRowInfo& row : kOptionRows) n = row.key.size() > n ? row.key.size() : n;
  return n;
}
// No key is longer than this; a longer one is never looked up.
constexpr size_t kMaxKeyLen = max_key_len();
static_assert(kMaxKeyLen <= 16, "a key is packed into two 8-byte words");

// A key of up to 16 bytes as two words: its bytes 0 to 7 and 8 to 15, zero
// past its end, so that a lookup is two integer comparisons rather than a
// call to memcmp.
struct PackedKey {
  uint64_t head = 0;
  uint64_t tail = 0;
  friend constexpr bool operator==(const PackedKey&, const PackedKey&) = default;
};

constexpr PackedKey pack(std::string_view name) {
  PackedKey k;
  for (size_t i = 0; i < name.size() && i < 8; ++i) k.head |= uint64_t{static_cast<uint8_t>(name[i])} << (8 * i);
  for (size_t i = 8; i < name.size(); ++i) k.tail |= uint64_t{static_cast<uint8_t>(name[i])} << (8 * (i - 8));
  return k;
}

// The masks that keep the first len bytes of the two words, for len 0 to 16.
constexpr auto kKeyMasks = [] {
  struct Table {
    PackedKey masks[17];
  } t{};
  for (size_t len = 0; len <= 16; ++len) {
    for (size_t i = 0; i < len; ++i) (i < 8 ? t.masks[len].head : t.masks[len].tail) |= uint64_t{0xFF} << (8 * (i % 8));
  }
  return t;
}();

// pack_window is pack for a key of len bytes (at most 16) at p, from two
// 8-byte loads: the 16 bytes at p must be readable (the document's own bytes
// after a key, or a padded copy).
static_assert(std::endian::native == std::endian::little, "loads put the first byte lowest");
PackedKey pack_window(const char* p, size_t len) {
  uint64_t head, tail;
  std::memcpy(&head, p, 8);
  std::memcpy(&tail, p + 8, 8);
  return PackedKey{head & kKeyMasks.masks[len].head, tail & kKeyMasks.masks[len].tail};
}

// A perfect hash of the packed keys: the top bits of a product. The factor
// and the table size are searched for at compile time, so a row added needs
// no tuning by hand; the search fails the build if it finds none.
struct KeyHash {
  uint64_t factor = 0;
  unsigned shift = 0;
  [[nodiscard]] constexpr size_t slot_of(const PackedKey& k) const {
    // The sum mixes the bytes past the eighth in (keys with the same sum
    // cannot be told apart by any factor: the search then fails the build).
    return static_cast<size_t>(((k.head + k.tail) * factor) >> shift);
  }
};

constexpr bool is_perfect(const KeyHash& h) {
  bool used[256] = {};
  for (const OptionRowInfo& row : kOptionRows) {
    const size_t slot = h.slot_of(pack(row.key));
    if (used[slot]) return false;
    used[slot] = true;
  }
  return true;
}

constexpr KeyHash find_key_hash() {
  for (unsigned bits = 5; bits <= 8; ++bits) {
    uint64_t state = 0;
    for (int attempt = 0; attempt < 4096; ++attempt) {
      // Candidate factors from a SplitMix64 sequence, made odd.
      state += 0x9E3779B97F4A7C15ull;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      const KeyHash h{(z ^ (z >> 31)) | 1, 64 - bits};
      if (is_perfect(h)) return h;
    }
  }
  return KeyHash{};
}

constexpr KeyHash kKeyHash = find_key_hash();
static_assert(kKeyHash.factor != 0, "no perfect hash of the option keys: widen find_key_hash's search");

// 32 bytes, so that a slot's address is one shift of its index.
struct alignas(32) KeySlot {
  PackedKey packed;
  uint8_t len = 0;  // 0: no key hashes here
  RowPlan plan;     // ReadClass::kOther where no key hashes
};

constexpr auto kKeySlots = [] {
  struct Table {
    KeySlot slots[size_t{1} << (64 - kKeyHash.shift)];
  } t{};
  for (size_t i = 0; i < kNumOptionRows; ++i) {
    const std::string_view key = kOptionRows[i].key;
    t.slots[kKeyHash.slot_of(pack(key))] = KeySlot{pack(key), static_cast<uint8_t>(key.size()), kRowPlans.rows[i]};
  }
  return t;
}();

// The plan of the row of a packed key of len bytes (ReadClass::kOther for a
// key no row names). An empty slot has length 0 and no row, so the empty key
// needs no test of its own.
RowPlan plan_of_packed(const PackedKey& k, size_t len) {
  const KeySlot& slot = kKeySlots.slots[kKeyHash.slot_of(k)];
  return slot.len == len && slot.packed == k ? slot.plan : RowPlan{};
}

// The lookup of a key with escapes, or too near the document's end for
// pack_window to load it in place: decoded into a padded copy first.
[[gnu::noinline]] RowPlan plan_of_copy(const JsonString& key) {
  const size_t len = key.has_escapes ? json_decoded_len(key) : key.raw.size();
  if (len > kMaxKeyLen) return RowPlan{};
  char copy[16] = {};
  json_decode(copy, key);
  return plan_of_packed(pack_window(copy, len), len);
}

// probe_key looks up the key whose opening quote is just before p without a
// scan of its own: the first quote among the 16 bytes at p (all readable)
// ends the key if it is a row's, and a row's key is plain, so the key is the
// row's exactly when its packed bytes equal the row's. Returns false (and
// the key is read the usual way) when no quote is there or the bytes before
// the first one are no row's key; else plan and len are the row's and the
// key's length.
[[gnu::always_inline]] inline bool probe_key(const char* p, RowPlan& plan, size_t& len) {
  const size_t n = json_quote_index16(p);
  if (n == 16) return false;
  uint64_t head, tail;
  std::memcpy(&head, p, 8);
  std::memcpy(&tail, p + 8, 8);
  const PackedKey k{head & kKeyMasks.masks[n].head, tail & kKeyMasks.masks[n].tail};
  const KeySlot& slot = kKeySlots.slots[kKeyHash.slot_of(k)];
  if (slot.len != n || !(slot.packed == k)) return false;
  plan = slot.plan;
  len = n;
  return true;
}

// Keys compare byte for byte after escape decoding ("\u0069d" is "id"), with
// no trimming and no case folding. A plain key of up to 16 bytes is packed
// straight from the padded document.
RowPlan plan_of_key(const JsonString& key) {
  const size_t len = key.raw.size();
  if (!key.has_escapes && len <= 16) [[likely]] return plan_of_packed(pack_window(key.raw.data(), len), len);
  return plan_of_copy(key);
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

// What the pass keeps besides the record's fields: the lists, as places in
// the storage, which may still grow once the document is read.
struct Reading {
  Reading(MintOptions& o, char* document) : out(o), doc(document) {}
  MintOptions& out;
  // The copy of the document at the start of the storage, which the pass
  // reads and decodes kept texts in.
  char* doc;
  EntrySlots entries;
  std::optional<ListSlot> lists[num_kept(Keep::kLists)];
};

// The room after the document's copy and its padding: the entries of a
// usual request's lists fit, aligned.
constexpr size_t kEntryRoom = EntrySlots::kInline * sizeof(std::string_view) + alignof(std::string_view) - 1;

// Gives the storage room for extra more bytes, and moves the record's texts
// along with it. Only the list entries of a request with more than
// EntrySlots::kInline of them come here, once the pass is over.
[[gnu::noinline, gnu::cold]] void grow_storage(MintRequest& request, Text& storage, size_t extra) {
  const auto old_begin = reinterpret_cast<uintptr_t>(storage.data());
  const size_t old_len = storage.size();
  const size_t needed = checked_size_add(storage.size(), extra);
  const size_t doubled = checked_size_add(storage.capacity(), storage.capacity());
  storage.reserve(needed > doubled ? needed : doubled);
  // A text of the document's copy (not a default) moves by as much as the
  // buffer did; only its address is looked at, never the freed bytes.
  const auto move = [&](std::string_view& text) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(text.data()) - old_begin;
    if (at < old_len) text = std::string_view(storage.data() + at, text.size());
  };
  // (A keep without rows has one empty entry in its table, not looked at.)
  for (size_t i = 0; i < kRowPlans.num_kept[static_cast<size_t>(Keep::kTexts)]; ++i) {
    move(request.*kTextFields.at[i]);
  }
  for (size_t i = 0; i < kRowPlans.num_kept[static_cast<size_t>(Keep::kOptionalTexts)]; ++i) {
    std::optional<std::string_view>& text = request.*kOptionalTextFields.at[i];
    if (text) move(*text);
  }
}

// Keeps a string with escapes: decoded in place in the document's copy,
// whose bytes there the pass has read already.
[[gnu::noinline]] std::string_view keep_decoded_text(Reading& r, const JsonString& s) {
  char* const at = r.doc + (s.raw.data() - r.doc);  // the same place, writable
  const size_t len = json_decoded_len(s);
  json_decode(at, s);
  return {at, len};
}

// Keeps the decoded bytes of s, a string of the document's copy: a plain
// string is kept where it stands. The view is never null, even when empty.
[[gnu::always_inline]] inline std::string_view keep_text(Reading& r, const JsonString& s) {
  if (s.has_escapes) [[unlikely]] return keep_decoded_text(r, s);
  return s.raw;
}

// Where a kept text lies in the storage, for a list entry.
[[gnu::always_inline]] inline TextSlot slot_of(const Reading& r, std::string_view text) {
  return TextSlot{static_cast<size_t>(text.data() - r.doc), text.size()};
}

// ---- The value rules, one per kind ----

// on_copy runs an out-of-line step f on a copy of the cursor and takes the
// copy's position back, so that the caller's cursor never has its address
// taken and stays in registers.
template <class F>
[[gnu::always_inline]] inline bool on_copy(JsonCursor& cursor, F f) {
  JsonCursor copy = cursor;
  const bool ok = f(copy);
  cursor = copy;
  return ok;
}

// The list rule, on the member value at the cursor (whitespace before it
// skipped; one container open around it): for an array, a present list of its
// string elements in order, other elements validated and skipped; for any
// other value, an absent list. Whatever the slot held before is dropped, so
// the last of duplicate keys wins. Returns false when the value is not valid
// JSON. Inline: its one caller then keeps the cursor in registers.
[[gnu::always_inline]] inline bool read_list(Reading& r, std::optional<ListSlot>& out, JsonCursor& io) {
  constexpr size_t kNumOpen = 1;
  out.reset();
  JsonCursor cursor = io;
  const bool ok = [&] {
    if (cursor.peek() != '[') return cursor.skip_value(kNumOpen);
    if (kNumOpen + 1 >= kJsonNestingBudget) return false;
    (void)cursor.consume('[');
    ListSlot& list = out.emplace();
    list.first = r.entries.size();
    cursor.skip_whitespace();
    if (cursor.consume(']')) return true;
    for (;;) {
      if (cursor.peek() == '"') {
        JsonString element;
        if (!cursor.read_string(element)) return false;
        r.entries.push_back(slot_of(r, keep_text(r, element)));
        ++list.num_items;
      } else if (!cursor.skip_value(kNumOpen + 1)) {
        return false;
      }
      switch (cursor.next_element(']')) {
        case JsonNext::kElement: break;
        case JsonNext::kClose: return true;
        case JsonNext::kFault: return false;
      }
    }
  }();
  io = cursor;
  return ok;
}

// Reads the member value at the cursor whole and gives it as a signed 64-bit
// integer when it is one (an unsigned integer up to 2^63 - 1 or a negative
// integer), for the numbers that read_small_unsigned does not take.
[[gnu::noinline]] bool read_int64_value(std::optional<int64_t>& n, JsonCursor& cursor) {
  JsonValue v;
  if (!cursor.read_value(v, 1)) return false;
  n = json_int64_view(v);
  return true;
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

// read_member_value reads the value of a member whose key has the given plan
// and applies its kind's rule (option_rows.h). The value a row of the class
// usually has (a string, true or false, a plain unsigned integer) is taken
// in place; any other value is read whole. A member of the top-level object
// replaces whatever an earlier member of the same name set, so the last
// duplicate wins, also when its value does not count and the field goes back
// to its default. Values of other keys are validated but never decoded or
// kept. Returns false when the value is not valid JSON.
[[gnu::always_inline]] inline bool read_member_value(Reading& r, RowPlan plan, JsonCursor& cursor) {
  const size_t i = plan.index;
  MintRequest& out = r.out;
  switch (plan.cls) {
    case ReadClass::kText: {
      // A string's decoded text; anything else gives the default (for the
      // required key, none: a null view).
      std::string_view MintRequest::*const field = kTextFields.at[i];
      if (cursor.peek() == '"') {
        JsonString s;
        if (!cursor.read_string(s)) return false;
        out.*field = keep_text(r, s);
        return true;
      }
      out.*field = kOptionDefaults.*field;
      break;
    }
    case ReadClass::kOptionalText: {
      // A string's decoded text; anything else counts as missing.
      std::optional<std::string_view> MintRequest::*const field = kOptionalTextFields.at[i];
      if (cursor.peek() == '"') {
        JsonString s;
        if (!cursor.read_string(s)) return false;
        out.*field = keep_text(r, s);
        return true;
      }
      (out.*field).reset();
      break;
    }
    case ReadClass::kList:
      return on_copy(cursor, [&](JsonCursor& c) { return read_list(r, r.lists[i], c); });
    case ReadClass::kFlag: {
      // true only for JSON true.
      bool b;
      const bool taken = cursor.read_true_or_false(b);
      out.*kFlagFields.at[i] = taken && b;
      if (taken) return true;
      break;
    }
    case ReadClass::kOnUnlessZero:
    case ReadClass::kCount:
    case ReadClass::kSeconds: {
      uint64_t small;  // below 10^18: in range, and its low 32 bits are the count's
      std::optional<int64_t> n;
      if (cursor.read_small_unsigned(small)) {
        n = static_cast<int64_t>(small);
      } else if (!on_copy(cursor, [&](JsonCursor& c) { return read_int64_value(n, c); })) {
        return false;
      }
      if (plan.cls == ReadClass::kOnUnlessZero) {
        // false only for the integer 0.
        out.*kFlagFields.at[i] = !n || *n != 0;
      } else if (plan.cls == ReadClass::kCount) {
        // Negative gives 0, any other value its low 32 bits.
        uint32_t MintRequest::*const field = kCountFields.at[i];
        out.*field = !n ? kOptionDefaults.*field : *n < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(*n));
      } else {
        int64_t MintRequest::*const field = kSecondsFields.at[i];
        out.*field = n ? *n : kOptionDefaults.*field;
      }
      return true;
    }
    case ReadClass::kOther: break;
  }
  return cursor.skip_value(1);
}

// Reads the top-level object, whose opening brace is next.
[[gnu::always_inline]] inline bool read_options_object(Reading& r, JsonCursor& cursor) {
  (void)cursor.consume('{');
  cursor.skip_whitespace();
  if (cursor.consume('}')) return true;
  JsonString name;
  for (;;) {
    RowPlan plan;
    size_t key_len;
    // The padding makes the 16 bytes after the key's opening quote readable.
    if (cursor.peek() == '"' && probe_key(cursor.rest().data() + 1, plan, key_len)) {
      cursor.advance(key_len + 2);
      if (!cursor.read_colon()) return false;
    } else {
      if (!cursor.read_member_key(name)) return false;
      plan = plan_of_key(name);
    }
    if (!read_member_value(r, plan, cursor)) return false;
    switch (cursor.next_element('}')) {
      case JsonNext::kElement: break;
      case JsonNext::kClose: return true;
      case JsonNext::kFault: return false;
    }
  }
}

// ---- Filling the record ----

// Writes the entries of the lists after the document's copy as views, now
// that the storage grows no more (it may grow once here), and returns them.
const std::string_view* place_entries(Reading& r) {
  const size_t num = r.entries.size();
  if (num == 0) return nullptr;
  Text& storage = r.out.text_storage;
  constexpr size_t kAlign = alignof(std::string_view);
  const size_t pad = (kAlign - storage.size() % kAlign) % kAlign;
  if (num > (static_cast<size_t>(PTRDIFF_MAX) - pad) / sizeof(std::string_view)) fatal_error("size computation overflow");
  const size_t extra = pad + num * sizeof(std::string_view);
  if (extra > storage.capacity() - storage.size()) grow_storage(r.out, storage, extra);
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
// does: its field is null when no string was kept for it.
template <OptionKind K, class Field>
std::optional<OptionsFault> required_fault(const Field& field) {
  if constexpr (K == OptionKind::kRequiredText) {
    if (field.data() == nullptr) return OptionsFault::kRequiredMissing;
    if (field.empty()) return OptionsFault::kRequiredEmpty;
  }
  (void)field;
  return std::nullopt;
}
static_assert(kOptionDefaults.id.data() == nullptr, "a required text has no default");

// fill_list sets a list field from what the pass kept for it, or to its
// default.
template <OptionKind K, class Field>
void fill_list(const Reading& r, const std::string_view* entries, size_t index, Field& field,
               const Field& default_value) {
  if constexpr (K == OptionKind::kTextList) {
    const std::optional<ListSlot>& slot = r.lists[index];
    if (slot) {
      field = slot->num_items == 0 ? TextViewList() : TextViewList(entries + slot->first, slot->num_items);
    } else {
      field = default_value;
    }
  }
  (void)r, (void)entries, (void)index, (void)field, (void)default_value;
}

}  // namespace

OptionsStatus parse_mint_options(MintOptions& out, std::string_view document) {
  // One buffer holds a copy of the document, zero padding after it, and the
  // entries of a usual request's lists. The pass reads the copy: plain texts
  // are kept where they stand there, texts with escapes are decoded in place
  // (never longer than they are written), and the padding lets every scan
  // load 16 bytes at a time up to the end.
  Text& storage = out.text_storage;
  storage.clear();
  const size_t num_padded = checked_size_add(document.size(), kJsonPadding);
  storage.reserve(checked_size_add(num_padded, kEntryRoom));
  char* const doc = storage.append_uninitialized(num_padded);
  if (!document.empty()) std::memcpy(doc, document.data(), document.size());
  std::memset(doc + document.size(), 0, kJsonPadding);  // not secret: padding
  // The pass writes each field it reads; the others keep their defaults.
  static_cast<MintRequest&>(out) = kOptionDefaults;
  Reading r(out, doc);
  JsonCursor cursor(std::string_view(doc, document.size()));
  cursor.skip_whitespace();
  bool readable;
  if (cursor.peek() == '{') {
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
  // A refused request leaves the record at the defaults.
  if (!readable) {
    static_cast<MintRequest&>(out) = MintRequest();
    return OptionsStatus::error(OptionsRefusal{OptionsFault::kUnreadable, {}});
  }

#define SIGNEDLINK_CHECK_REQUIRED(key, kind, member, default_value, claim, meaning)                           \
  if (const std::optional<OptionsFault> fault = required_fault<OptionKind::kind>(out.member)) {                \
    static_cast<MintRequest&>(out) = MintRequest();                                                          \
    return OptionsStatus::error(OptionsRefusal{*fault, OptionRow::member});                                 \
  }
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_CHECK_REQUIRED)
#undef SIGNEDLINK_CHECK_REQUIRED

  // The lists are set here, once their entries have their place.
  const std::string_view* entries = place_entries(r);
#define SIGNEDLINK_FILL(key, kind, member, default_value, claim, meaning) \
  fill_list<OptionKind::kind>(r, entries, kept_index(OptionRow::member), out.member, kOptionDefaults.member);
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_FILL)
#undef SIGNEDLINK_FILL
  return OptionsStatus::ok();
}

}  // namespace signedlink
