#pragma once
// Timing marks for measuring a capture from the outside: the end-to-end
// tests and benchmarks read them from standard error.

#include <string_view>

namespace core {

// One "ORVANTA_TIMING <label> <microseconds>" line on standard error when
// ORVANTA_TIMING is set (any value). Any thread.
void timing_mark(std::string_view label);

}  // namespace core
