#pragma once
// The process-wide HTTP agent of the AI client (inner header).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai.h"

namespace ai::detail {

struct HttpAnswer {
    std::uint16_t status = 0;
    std::string body;  // whole, UTF-8, at most kMaxAnswer bytes
};

constexpr std::size_t kMaxAnswer = std::size_t{10} << 20;

// One exchange through the shared agent. An address the HTTP library cannot
// read is refused (BadAddress). `credentials` tells that a key header goes
// along: then the address as the HTTP library itself reads it must be https
// or loopback, or nothing is sent (Insecure); user information is held to the
// same rule (UserInfo). Blocks up to the total time-out.
// A set `stop` ends it (Stopped).
AiResult<HttpAnswer> exchange(bool post, const std::string& url, const std::vector<std::string>& headers,
                              std::string body, bool credentials,
                              StopSignal stop = {});

}  // namespace ai::detail
