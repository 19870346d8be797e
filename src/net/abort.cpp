#include "net/abort.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace net {

AbortSignal::AbortSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AbortSignal::~AbortSignal() {
    if (m_fd >= 0) ::close(m_fd);
}

void AbortSignal::raise() {
    m_raised.store(true);
    if (m_fd >= 0) {
        const std::uint64_t one = 1;
        // Full only after 2^64 - 2 raises; readable either way.
        (void)!::write(m_fd, &one, sizeof one);
    }
}

}  // namespace net
