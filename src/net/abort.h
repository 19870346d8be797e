#pragma once
// The stop of one HTTP exchange, free of libcurl so that callers' headers
// can hold one.

#include <atomic>

namespace net {

// Ends an exchange from any thread. Raising it also makes its wake handle
// readable, which the exchange waits on beside its sockets: libcurl looks
// at an idle transfer only about once a second, and a stop that waited for
// that kept the service working on a request the user had let go.
class AbortSignal {
public:
    AbortSignal();
    ~AbortSignal();
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    void raise();  // any thread; again is harmless
    bool raised() const { return m_raised.load(); }
    // Readable once raised; -1 when none could be made (then the exchange
    // sees the signal at libcurl's next look).
    int wake_handle() const { return m_fd; }

private:
    std::atomic<bool> m_raised{false};
    int m_fd = -1;
};

}  // namespace net
