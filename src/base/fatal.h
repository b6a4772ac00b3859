// The fatal end of the failure policy. Only conditions that a null result
// cannot stand for come here: memory exhaustion, a failing clock or entropy
// source, per-thread storage that cannot be set up, and internal consistency
// checks that no input reaches. The description never holds secret material.
#pragma once

#include <cstddef>
#include <string_view>

namespace signedlink {

// fatal_error writes description to standard error, hands it to Android's
// abort message when the platform offers one, and aborts. It never returns.
[[noreturn]] void fatal_error(std::string_view description);

// fatal_error_errno is fatal_error with ": errno N" appended to what.
[[noreturn]] void fatal_error_errno(std::string_view what, int err);

// fatal_out_of_memory reports that num_bytes could not be allocated. It writes
// to standard error only (no allocation, no abort message) and aborts.
[[noreturn]] void fatal_out_of_memory(size_t num_bytes);

}  // namespace signedlink
