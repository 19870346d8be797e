#pragma once
// A local date and time with its UTC offset, as captures and the file-name
// template use it.

#include <cstdint>

struct LocalDateTime {
    std::int64_t unix_ms = 0;       // milliseconds since the Unix epoch (UTC)
    std::int32_t utc_offset_s = 0;  // local offset from UTC in seconds at that moment

    static LocalDateTime now();
    static LocalDateTime from_unix_ms(std::int64_t ms);  // offset from the local zone

    // Broken-down local fields.
    struct Fields {
        int year, month, day, hour, minute, second, millisecond;
        int weekday;  // 0 = Sunday
        int yearday;  // 0-based
    };
    Fields fields() const;
};
