#include "core/threads.h"

#include <pthread.h>

#include <array>
#include <utility>

namespace core {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kShortNames{{
    {"orvanta-clipboard", "orv-clipboard"},
    {"orvanta-instance", "orv-instance"},
    {"orvanta-instance-conn", "orv-inst-conn"},
    {"orvanta-ai-check", "orv-ai-check"},
    {"orvanta-ai-models", "orv-ai-models"},
    {"orvanta-signals", "orv-signals"},
}};

}  // namespace

std::string_view kernel_thread_name(std::string_view name) {
    for (const auto& [full, short_name] : kShortNames)
        if (full == name) return short_name;
    return name.substr(0, 15);
}

void name_this_thread(std::string_view name) {
    pthread_setname_np(pthread_self(), std::string(kernel_thread_name(name)).c_str());
}

std::optional<std::thread> start_thread(std::string_view name, std::function<void()> body, std::string* why) {
    try {
        return std::thread([name = std::string(name), body = std::move(body)] {
            name_this_thread(name);
            body();
        });
    } catch (const std::system_error& e) {
        if (why) *why = e.code().message();
        return std::nullopt;
    }
}

bool start_detached(std::string_view name, std::function<void()> body) {
    auto t = start_thread(name, std::move(body));
    if (!t) return false;
    t->detach();
    return true;
}

}  // namespace core
