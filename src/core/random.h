#pragma once
// Unpredictable bytes for tokens: the kernel's source, and when that fails
// (an old kernel, a sandbox refusing the call) the C++ library's, never a
// fixed pattern.

#include <sys/random.h>
#include <sys/types.h>

#include <cstddef>
#include <span>

namespace core {

using RandomSource = ssize_t (*)(void* buf, std::size_t len, unsigned flags);

// Fills `out`; `source` stands in for getrandom in tests.
void fill_random(std::span<unsigned char> out, RandomSource source = ::getrandom);

}  // namespace core
