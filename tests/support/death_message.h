// Death-test patterns for a child's whole standard error. Under user-mode
// emulation (the cross-built tests run under qemu-user) the emulator adds one
// line of its own after the child aborts; a whole-message pattern accepts that
// line and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace signedlink {

// whole_death_message returns a pattern that matches exactly `message_regex`
// (which ends with its own "\n"), optionally followed by the emulator's line.
inline std::string whole_death_message(std::string_view message_regex) {
  std::string pattern = "^";
  pattern += message_regex;
  pattern += "(qemu: uncaught target signal [0-9]+ \\([A-Za-z ]+\\) - core dumped\n)?$";
  return pattern;
}

}  // namespace signedlink
