// The operating system's entropy source: the getrandom system call, and on a
// kernel without it "/dev/urandom" once "/dev/random" has polled readable (so
// that neither path hands out bytes before the kernel's pool is initialised).
// Every failure ends the process: a generator is never keyed with less.
#pragma once

#include <cstdint>
#include <span>

namespace signedlink {

// os_entropy_fill fills out from the kernel's entropy source, waiting until the
// kernel's pool is initialised.
void os_entropy_fill(std::span<uint8_t> out);

// os_entropy_fill_from_devices_for_testing fills out through the device-file
// path that kernels without getrandom take, so tests reach it on any kernel.
void os_entropy_fill_from_devices_for_testing(std::span<uint8_t> out);

}  // namespace signedlink
