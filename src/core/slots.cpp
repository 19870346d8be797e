#include "core/slots.h"

#include <mutex>

namespace core {

std::atomic<bool> quit_flag{false};

namespace {

// Once-set slots: written once under the mutex, then read without it.
std::mutex g_slot_mutex;
std::atomic<std::uint32_t> g_x11_window{0};  // 0: none yet
std::atomic<bool> g_wake_set{false};
std::function<void()>* g_wake_hook = nullptr;  // never freed: lives for the whole process
std::atomic<bool> g_quit_set{false};
std::function<void()>* g_quit_hook = nullptr;  // never freed, as the wake hook

}  // namespace

void set_x11_window_slot(std::uint32_t id) { g_x11_window.store(id, std::memory_order_release); }

std::optional<std::uint32_t> x11_window_slot() {
    const std::uint32_t id = g_x11_window.load(std::memory_order_acquire);
    if (!id) return std::nullopt;
    return id;
}

void set_wake_hook_slot(std::function<void()> hook) {
    std::lock_guard lock(g_slot_mutex);
    if (g_wake_set.load()) return;
    g_wake_hook = new std::function<void()>(std::move(hook));
    g_wake_set.store(true, std::memory_order_release);
}

void set_quit_hook_slot(std::function<void()> hook) {
    std::lock_guard lock(g_slot_mutex);
    if (g_quit_set.load()) return;
    g_quit_hook = new std::function<void()>(std::move(hook));
    g_quit_set.store(true, std::memory_order_release);
}

bool request_quit() {
    if (!g_quit_set.load(std::memory_order_acquire)) return false;
    (*g_quit_hook)();
    return true;
}

void wake_event_loop() {
    if (quit_flag.load()) return;
    if (!g_wake_set.load(std::memory_order_acquire)) return;
    (*g_wake_hook)();
}

}  // namespace core
