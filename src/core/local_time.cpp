/*
 * Keeps an instant together with its zone offset, then derives the local fields from those two
 * numbers alone, so a later change of time zone does not alter them.
 */
#include "core/local_time.h"

#include <chrono>
#include <ctime>

LocalDateTime LocalDateTime::from_unix_ms(std::int64_t ms) {
    // Rounds down before 1970 as well: -1 ms gives second -1, not 0.
    std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return LocalDateTime{ms, static_cast<std::int32_t>(tm.tm_gmtoff)};
}

LocalDateTime LocalDateTime::now() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return from_unix_ms(ms);
}

LocalDateTime::Fields LocalDateTime::fields() const {
    std::int64_t local_ms = unix_ms + std::int64_t(utc_offset_s) * 1000;
    std::time_t secs = static_cast<std::time_t>(local_ms >= 0 ? local_ms / 1000 : (local_ms - 999) / 1000);
    // Never negative, thanks to the rounding down: -1 ms gives -1 + 1000 = 999.
    int millis = static_cast<int>(local_ms - std::int64_t(secs) * 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return Fields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  millis, tm.tm_wday, tm.tm_yday};
}
