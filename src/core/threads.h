#pragma once
// Named worker threads. Linux keeps at most 15 bytes of a thread's name and
// refuses longer ones (the thread would keep its creator's name), so the
// long names go through one table of short forms.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

}  // namespace core
