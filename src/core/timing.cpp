/*
 * Builds each mark as a whole line and writes it in one call, so marks from several threads do not
 * mix.
 */
#include "core/timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace core {

void timing_mark(std::string_view label) {
    if (!std::getenv("ORVANTA_TIMING")) return;
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    std::string line = "ORVANTA_TIMING ";
    line.append(label);
    line += ' ';
    // A clock set before 1970 gives 0.
    line += std::to_string(us < 0 ? 0 : us);
    line += '\n';
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace core
