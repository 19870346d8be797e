#pragma once
// The update check: one GET of the update service per call, and the daily
// thread that hands each result on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/release.h"

namespace net {
struct Outcome;
}

namespace update {

// What a check is allowed; the defaults are the program's own. Tests give a
// local base, their CA, host pins and scaled limits.
struct CheckParams {
    std::string base;  // empty: base_address()
    std::string ca_file;
    std::vector<std::string> resolve;
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{5000};
    std::size_t max_body = std::size_t{1} << 20;  // the update window wraps the whole changelog every frame
};

// The build's service address, or ORVANTA_UPDATE_BASE from the environment
// when that names a loopback host (for end-to-end tests; any other host is
// ignored so the override can never send users' checks elsewhere).
std::string base_address();
// The request address for a base and a UI language code.
std::string request_url(std::string_view base, std::string_view language);
// Blocks for at most about the total limit; worker threads only.
UpdateCheckResult check(std::string_view language, const CheckParams& params = {});
// A 200 body read strictly as one Release, else Invalid.
UpdateCheckResult read_release(std::string_view body);
// A failed transfer as Timeout or Network.
UpdateError error_from_transport(const net::Outcome& outcome);

// The current UI language's code ("en" past the last language).
std::string current_language_code();
// Sleeps `period` on the monotonic clock (suspended time not counted),
// resuming after signals, so the whole period always passes.
void sleep_monotonic(std::chrono::nanoseconds period);

inline constexpr std::chrono::seconds CHECK_PERIOD{86'400};

// The loop's outside world; tests inject a clock-driven sleep and a fake check.
struct LoopDeps {
    std::function<std::string()> language = current_language_code;
    std::function<UpdateCheckResult(const std::string& language)> check = [](const std::string& l) {
        return update::check(l);
    };
    // Waits one period; false ends the loop (tests only; the real one never does).
    std::function<bool(std::chrono::seconds)> sleep = [](std::chrono::seconds s) {
        sleep_monotonic(s);
        return true;
    };
};

// Check at once, answer, sleep a period, again; never returns with the real deps.
void daily_loop(const std::function<void(UpdateCheckResult)>& answer, const LoopDeps& deps = {});
// Body of "orvanta-update"; never joined.
void thread_entry(std::function<void(UpdateCheckResult)> answer);

}  // namespace update
