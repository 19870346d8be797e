#pragma once
// An unbounded first-in-first-out channel between threads. Senders are
// copyable; the channel closes when the last sender is gone (receivers then
// drain what is left and get nullopt) or when the receiver is gone (sends
// fail). One receiver.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> items;
    int senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : m_s(std::move(s)) { attach(); }
    Sender(const Sender& o) : m_s(o.m_s) { attach(); }
    Sender(Sender&& o) noexcept : m_s(std::move(o.m_s)) {}
    Sender& operator=(Sender o) noexcept { std::swap(m_s, o.m_s); return *this; }
    ~Sender() { reset(); }

    // False when the receiver is gone (or this sender is empty).
    bool send(T item) const {
        if (!m_s) return false;
        {
            std::lock_guard lock(m_s->mutex);
            if (!m_s->receiver_alive) return false;
            m_s->items.push_back(std::move(item));
        }
        m_s->cv.notify_one();
        return true;
    }
    // Drops this sender; the channel closes when it was the last one.
    void reset() {
        if (!m_s) return;
        {
            std::lock_guard lock(m_s->mutex);
            --m_s->senders;
        }
        m_s->cv.notify_all();
        m_s.reset();
    }
    explicit operator bool() const { return m_s != nullptr; }

private:
    void attach() {
        if (!m_s) return;
        std::lock_guard lock(m_s->mutex);
        ++m_s->senders;
    }
    std::shared_ptr<detail::ChannelState<T>> m_s;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : m_s(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept { close(); m_s = std::move(o.m_s); return *this; }
    Receiver(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Blocks until an item arrives or every sender is gone (nullopt).
    std::optional<T> recv() {
        std::unique_lock lock(m_s->mutex);
        m_s->cv.wait(lock, [&] { return !m_s->items.empty() || m_s->senders == 0; });
        return pop_locked();
    }
    // Waits at most `timeout`; nullopt on time-out or when closed and empty.
    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_s->mutex);
        m_s->cv.wait_for(lock, timeout, [&] { return !m_s->items.empty() || m_s->senders == 0; });
        return pop_locked();
    }
    std::optional<T> try_recv() {
        std::lock_guard lock(m_s->mutex);
        return pop_locked();
    }
    // True when every sender is gone and nothing is left to read.
    bool closed() const {
        std::lock_guard lock(m_s->mutex);
        return m_s->senders == 0 && m_s->items.empty();
    }
    explicit operator bool() const { return m_s != nullptr; }

private:
    std::optional<T> pop_locked() {
        if (m_s->items.empty()) return std::nullopt;
        T item = std::move(m_s->items.front());
        m_s->items.pop_front();
        return item;
    }
    void close() {
        if (!m_s) return;
        std::lock_guard lock(m_s->mutex);
        m_s->receiver_alive = false;
        m_s->items.clear();
    }
    std::shared_ptr<detail::ChannelState<T>> m_s;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}
