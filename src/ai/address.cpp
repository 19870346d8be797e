// The address rule: may a key go to a typed service address? The HTTP agent
// checks the URL parser's own reading again before any traffic.

#include "ai/ai.h"
#include "core/text.h"

namespace ai {

bool is_allowed_url(std::string_view address) {
    const std::string_view s = text::trim(address);
    if (const auto p = s.find("://"); p != std::string_view::npos && text::ascii_lower(s.substr(0, p)) == "https")
        return true;
    return is_loopback(address);
}

}  // namespace ai
