#pragma once
// Named worker threads, the processor count and the band pool. Linux keeps
// at most 15 bytes of a thread's name and refuses longer ones (the thread
// would keep its creator's name), so the long names go through one table of
// short forms.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace core {

// The name the kernel is given for `name` (short form for the long ones).
std::string_view kernel_thread_name(std::string_view name);
// Names the calling thread `name`, in its kernel form.
void name_this_thread(std::string_view name);

// Starts `body` on a thread named `name`; none when it cannot be started
// (then `why`, when given, holds the system's error text).
std::optional<std::thread> start_thread(std::string_view name, std::function<void()> body, std::string* why = nullptr);
// Same, detached; false when it cannot be started.
bool start_detached(std::string_view name, std::function<void()> body);

// Processors this process may use (at least 1), computed once.
unsigned worker_count();

// Runs fn(ctx, k) for k in [0, bands) on a few threads kept for the purpose
// (started on first use, worker_count() - 1 of them, at most 15) and the
// caller, and returns when all are done. The caller takes bands itself, so it
// never waits on a helper busy elsewhere: at worst it does every band alone.
// Several callers may share the pool at once.
void run_bands_on_pool(unsigned bands, void (*fn)(void*, unsigned), void* ctx);

// Runs body(k) for k in [0, bands); one band (or none asked) runs body(0) on
// the caller alone.
template <typename Body>
void run_bands(unsigned bands, Body&& body) {
    if (bands <= 1) {
        body(0u);
        return;
    }
    using B = std::remove_reference_t<Body>;
    run_bands_on_pool(
        bands, [](void* ctx, unsigned k) { (*static_cast<B*>(ctx))(k); }, const_cast<void*>(static_cast<const void*>(&body)));
}

// Rows [r0, r1) of band k when `rows` are cut into `bands` bands of equal
// height (the last ones shorter or empty).
std::pair<int, int> band_rows(int rows, unsigned bands, unsigned k);

}  // namespace core
