#pragma once
// Inner steps of ai::send, open to the tests: the picture check, the
// request bodies, the retry rule and the reading of answers.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "ai/ai.h"

namespace ai::detail {

using ai::refuses_pictures;
// Trimmed, every trailing "/" removed.
std::string normalise_address(std::string_view base_url);
std::string endpoint_url(const std::string& normalised, bool anthropic);

// (role, text) pairs: the history, then the prompt; the index of the first user pair.
std::pair<std::vector<std::pair<AiRole, std::string>>, std::optional<std::size_t>> anthropic_messages(
    const std::vector<AiTurn>& history, const std::string& prompt);

struct Budget {
    TokenField field = TokenField::MaxTokens;
    std::uint32_t tokens = 0;
    friend bool operator==(const Budget&, const Budget&) = default;
};
// The body of one attempt; `picture_base64` is empty without a picture.
nlohmann::json build_body(const AiRequest& request, bool anthropic, Budget budget, const std::string& picture_base64);
// Compact, members in byte order, invalid UTF-8 replaced.
std::string dump(const nlohmann::json& body);

// The second attempt after a 400 answer with `body`, or none.
std::optional<Budget> retry_after_400(std::string_view body, Budget first);

// The answer text of a 2xx body, or none.
std::optional<std::string> answer_text(const nlohmann::json& body, bool anthropic);
// A leading "<think>…</think>" and the white space after it removed; none
// when the end tag is missing.
std::optional<std::string> strip_thinking(std::string answer);

// Every occurrence of `key` (8 bytes or more) in `text` replaced by "•••".
void mask_key(std::string& text, const std::optional<std::string>& key);

}  // namespace ai::detail
