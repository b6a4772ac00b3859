// MintOptions: the typed mint request read from the options document, and
// parse_mint_options, which reads it. Its fields come from the rows of
// options/option_rows.h; optional fields keep absent apart from
// present-but-empty.
//
// The request owns its texts: parse_mint_options copies the document into
// one buffer of the record, keeps the texts there (those with escapes decoded
// in place) and puts the entries of its lists after it, so a request costs
// one allocation however many texts it keeps, and it holds no reference into
// the document. The fields view that buffer (or static
// defaults); a move hands the buffer over and leaves it where it is, so the
// record moves as its members do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/text.h"
#include "options/option_rows.h"

namespace signedlink {

// A list of texts of the request, in document order.
using TextViewList = std::span<const std::string_view>;

// OptionField<kind>: the type of a request field of that kind.
template <OptionKind K>
struct OptionField;
template <>
struct OptionField<OptionKind::kText> {
  using type = std::string_view;
};
template <>
struct OptionField<OptionKind::kRequiredText> {
  using type = std::string_view;
};
template <>
struct OptionField<OptionKind::kOptionalText> {
  using type = std::optional<std::string_view>;
};
template <>
struct OptionField<OptionKind::kTextList> {
  using type = std::optional<TextViewList>;
};
template <>
struct OptionField<OptionKind::kFlag> {
  using type = bool;
};
template <>
struct OptionField<OptionKind::kOnUnlessZero> {
  using type = bool;
};
template <>
struct OptionField<OptionKind::kCount> {
  using type = uint32_t;
};
template <>
struct OptionField<OptionKind::kSeconds> {
  using type = int64_t;
};

// The fields of a request, one per row, at their defaults; MintOptions adds
// the storage behind them. They are declared grouped by kind (texts, lists,
// integers, flags), not in row order, so that the flags sit together and a
// reset to the defaults is a few wide stores.
struct MintRequest {
#define SIGNEDLINK_FIELD_OF_KIND(member, kind, default_value) OptionField<OptionKind::kind>::type member = default_value;
#define SIGNEDLINK_FIELD_IF(wanted, key, kind, member, default_value, claim, meaning) \
  SIGNEDLINK_FIELD_##wanted##_##kind(member, kind, default_value)
#define SIGNEDLINK_FIELD_TEXTS(...) SIGNEDLINK_FIELD_IF(TEXTS, __VA_ARGS__)
#define SIGNEDLINK_FIELD_LISTS(...) SIGNEDLINK_FIELD_IF(LISTS, __VA_ARGS__)
#define SIGNEDLINK_FIELD_INTS(...) SIGNEDLINK_FIELD_IF(INTS, __VA_ARGS__)
#define SIGNEDLINK_FIELD_FLAGS(...) SIGNEDLINK_FIELD_IF(FLAGS, __VA_ARGS__)
// Which kinds each pass declares.
#define SIGNEDLINK_FIELD_TEXTS_kText SIGNEDLINK_FIELD_OF_KIND
#define SIGNEDLINK_FIELD_TEXTS_kRequiredText SIGNEDLINK_FIELD_OF_KIND
#define SIGNEDLINK_FIELD_TEXTS_kOptionalText SIGNEDLINK_FIELD_OF_KIND
#define SIGNEDLINK_FIELD_TEXTS_kTextList(...)
#define SIGNEDLINK_FIELD_TEXTS_kFlag(...)
#define SIGNEDLINK_FIELD_TEXTS_kOnUnlessZero(...)
#define SIGNEDLINK_FIELD_TEXTS_kCount(...)
#define SIGNEDLINK_FIELD_TEXTS_kSeconds(...)
#define SIGNEDLINK_FIELD_LISTS_kText(...)
#define SIGNEDLINK_FIELD_LISTS_kRequiredText(...)
#define SIGNEDLINK_FIELD_LISTS_kOptionalText(...)
#define SIGNEDLINK_FIELD_LISTS_kTextList SIGNEDLINK_FIELD_OF_KIND
#define SIGNEDLINK_FIELD_LISTS_kFlag(...)
#define SIGNEDLINK_FIELD_LISTS_kOnUnlessZero(...)
#define SIGNEDLINK_FIELD_LISTS_kCount(...)
#define SIGNEDLINK_FIELD_LISTS_kSeconds(...)
#define SIGNEDLINK_FIELD_INTS_kText(...)
#define SIGNEDLINK_FIELD_INTS_kRequiredText(...)
#define SIGNEDLINK_FIELD_INTS_kOptionalText(...)
#define SIGNEDLINK_FIELD_INTS_kTextList(...)
#define SIGNEDLINK_FIELD_INTS_kFlag(...)
#define SIGNEDLINK_FIELD_INTS_kOnUnlessZero(...)
#define SIGNEDLINK_FIELD_INTS_kCount SIGNEDLINK_FIELD_OF_KIND
#define SIGNEDLINK_FIELD_INTS_kSeconds SIGNEDLINK_FIELD_OF_KIND
#define SIGNEDLINK_FIELD_FLAGS_kText(...)
#define SIGNEDLINK_FIELD_FLAGS_kRequiredText(...)
#define SIGNEDLINK_FIELD_FLAGS_kOptionalText(...)
#define SIGNEDLINK_FIELD_FLAGS_kTextList(...)
#define SIGNEDLINK_FIELD_FLAGS_kFlag SIGNEDLINK_FIELD_OF_KIND
#define SIGNEDLINK_FIELD_FLAGS_kOnUnlessZero SIGNEDLINK_FIELD_OF_KIND
#define SIGNEDLINK_FIELD_FLAGS_kCount(...)
#define SIGNEDLINK_FIELD_FLAGS_kSeconds(...)
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_FIELD_TEXTS)
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_FIELD_LISTS)
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_FIELD_INTS)
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_FIELD_FLAGS)
};

struct MintOptions : MintRequest {
  // The document's copy behind the texts, then the entries of the lists,
  // when parse_mint_options filled the record. Wiped when released.
  Text text_storage;
};

// OptionRow: the index of each row of SIGNEDLINK_OPTION_ROWS, named by its
// field.
enum class OptionRow : uint8_t {
#define SIGNEDLINK_OPTION_ROW_INDEX(key, kind, member, default_value, claim, meaning) member,
  SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_OPTION_ROW_INDEX)
#undef SIGNEDLINK_OPTION_ROW_INDEX
};

// OptionRowInfo: what the code reads of a row as data (the reader's key
// table, the claims writer's order, the documentation).
struct OptionRowInfo {
  std::string_view key;
  OptionKind kind;
  std::string_view claim;  // empty: no claim
  std::string_view default_text;  // the row's default as written there
  std::string_view meaning;
};

inline constexpr OptionRowInfo kOptionRows[] = {
#define SIGNEDLINK_OPTION_ROW_INFO(key, kind, member, default_value, claim, meaning) \
  {key, OptionKind::kind, claim, #default_value, meaning},
    SIGNEDLINK_OPTION_ROWS(SIGNEDLINK_OPTION_ROW_INFO)
#undef SIGNEDLINK_OPTION_ROW_INFO
};
inline constexpr size_t kNumOptionRows = std::size(kOptionRows);

// The defaults of every field.
inline constexpr MintRequest kOptionDefaults{};

// Why the options reader gives no request.
enum class OptionsFault : uint8_t {
  kUnreadable,       // not one JSON value in well-formed UTF-8, or a fault inside it
  kRequiredMissing,  // a required key is missing, or its last value is not a string
  kRequiredEmpty,    // a required key's last value is the empty string
};

// OptionsRefusal: the fault and, for a required key, the key's row.
struct OptionsRefusal {
  OptionsFault fault = OptionsFault::kUnreadable;
  OptionRow row{};
  // key is the JSON name of the required key the refusal is about, or empty.
  [[nodiscard]] std::string_view key() const {
    return fault == OptionsFault::kUnreadable ? std::string_view() : kOptionRows[static_cast<size_t>(row)].key;
  }
};

// options_fault_text returns what the document lacks, to follow "the options
// document": "is not valid JSON in UTF-8", "has no string under the required
// key" or "has an empty string under the required key" (the refusal's key()
// then names it).
[[nodiscard]] std::string_view options_fault_text(OptionsFault fault);

using OptionsStatus = Status<OptionsRefusal>;

// parse_mint_options reads document into out and says why it refuses, when it
// does. The document is refused when it is unreadable (not well-formed UTF-8
// is unreadable: every string is checked, and outside strings only ASCII is
// valid JSON) or a required key ("id") has no non-empty string; out is then
// left in an unspecified but valid state. The record is filled in place, so a
// mint moves no request around.
[[nodiscard]] OptionsStatus parse_mint_options(MintOptions& out, std::string_view document);

}  // namespace signedlink
