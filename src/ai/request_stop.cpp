// The stop of one AI request and the one lane its exchanges share: an
// exchange stopped while it runs still takes up to a second to close, and
// a request started meanwhile waits for that, so two exchanges for one
// conversation never overlap at the service. StopOnDrop stops a request
// whose holder lets it go.

#include <condition_variable>
#include <mutex>

#include "ai/ai.h"

namespace ai {
namespace {

struct Lane {
    std::mutex mutex;
    std::condition_variable changed;
    int winding_down = 0;  // stopped exchanges not ended yet; guarded by mutex
};

// Never destroyed: detached workers may still use it while the process ends.
Lane& lane() {
    static Lane* l = new Lane;
    return *l;
}

}  // namespace

struct RequestStop::State {
    std::shared_ptr<net::AbortSignal> signal = std::make_shared<net::AbortSignal>();
    bool in_exchange = false;  // guarded by the lane's mutex
    bool counted = false;      // counted in winding_down; guarded by the lane's mutex
};

RequestStop::RequestStop() : m_state(std::make_shared<State>()) {}

void RequestStop::stop() {
    Lane& l = lane();
    {
        std::lock_guard lock(l.mutex);
        m_state->signal->raise();
        if (m_state->in_exchange && !m_state->counted) {
            m_state->counted = true;
            ++l.winding_down;
        }
    }
    l.changed.notify_all();  // a request waiting for its turn ends its wait
}

bool RequestStop::stopped() const { return m_state->signal->raised(); }

StopSignal RequestStop::signal() const { return m_state->signal; }

bool RequestStop::begin_exchange() {
    Lane& l = lane();
    std::unique_lock lock(l.mutex);
    l.changed.wait(lock, [&] { return l.winding_down == 0 || m_state->signal->raised(); });
    if (m_state->signal->raised()) return false;
    m_state->in_exchange = true;
    return true;
}

void RequestStop::end_exchange() {
    Lane& l = lane();
    {
        std::lock_guard lock(l.mutex);
        m_state->in_exchange = false;
        if (m_state->counted) {
            m_state->counted = false;
            --l.winding_down;
        }
    }
    l.changed.notify_all();
}

StopOnDrop& StopOnDrop::operator=(StopOnDrop&& other) noexcept {
    if (this != &other) {
        release();
        m_stop = std::exchange(other.m_stop, std::nullopt);
    }
    return *this;
}

void StopOnDrop::release() noexcept {
    if (m_stop) m_stop->stop();
    m_stop.reset();
}

}  // namespace ai
