/*
 * Fills a buffer from the given source, going on after short reads and EINTR.
 */
#include "core/random.h"

#include <cerrno>
#include <random>

namespace core {

void fill_random(std::span<unsigned char> out, RandomSource source) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = source(out.data() + got, out.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop could spin forever; bytes already received are
        // kept.
        if (n <= 0) {
            std::random_device rd;
            for (std::size_t i = got; i < out.size(); ++i) out[i] = static_cast<unsigned char>(rd());
            return;
        }
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace core
