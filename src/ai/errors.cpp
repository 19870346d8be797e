// AI errors: the kinds, their user texts, and the service's own message
// taken out of an error answer.

#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "core/text.h"
#include "i18n/i18n.h"

namespace {

// Indexed by the numeric value of AiErrorKind, as is kNames, so both lists must keep the enum's
// order and gain an entry at the same position when a kind is added.
constexpr std::string_view kKeys[] = {
    "ai.error.no_vision", "ai.error.no_key", "ai.error.insecure", "ai.error.key",     "ai.error.quota",
    "ai.error.model",     "ai.error.http",   "ai.error.timeout",  "ai.error.network", "ai.error.unreadable",
    "ai.error.key_unsendable", "ai.error.bad_address", "ai.error.user_info", "ai.error.too_large",
    "editor.ai.stopped",
};
constexpr std::string_view kNames[] = {
    "NoVision", "NoKey", "Insecure", "Key", "Quota", "Model", "Http", "Timeout", "Network", "Unreadable",
    "KeyUnsendable", "BadAddress", "UserInfo", "TooLarge", "Stopped",
};

// Network is left out because fmt() already passes its detail into the translated text; listing it
// here would show the detail twice.
bool carries_detail(AiErrorKind k) {
    return k == AiErrorKind::Key || k == AiErrorKind::Quota || k == AiErrorKind::Model || k == AiErrorKind::Http ||
           k == AiErrorKind::Unreadable;
}

// A value that is not a string, or is blank after trimming, gives none, which lets
// error_from_status fall back to the raw body.
std::optional<std::string> trimmed_message(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string_view t = text::trim(v.get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return ai::shorten(t);
}

}  // namespace

std::string AiError::fmt() const {
    const auto k = static_cast<std::size_t>(kind);
    std::string base;
    if (kind == AiErrorKind::Http) base = i18n::tr_args(kKeys[k], {std::to_string(status)});
    else if (kind == AiErrorKind::Network) base = i18n::tr_args(kKeys[k], {detail.value_or("")});
    else base = i18n::tr(kKeys[k]);
    if (carries_detail(kind) && detail) base += " (" + *detail + ")";
    return base;
}

std::string AiError::debug_fmt() const {
    const auto k = static_cast<std::size_t>(kind);
    // The detail can come from a raw answer body, and nlohmann's default strict dump throws on
    // invalid UTF-8; the replace handler keeps this from throwing. A detail of busy with status
    // 500 ends up as Http(500, Some("busy")).
    const std::string quoted = detail ? "Some(" + nlohmann::json(*detail).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")" : "None";
    if (kind == AiErrorKind::Http) return std::string(kNames[k]) + "(" + std::to_string(status) + ", " + quoted + ")";
    if (kind == AiErrorKind::Network)
        return std::string(kNames[k]) + "(" + nlohmann::json(detail.value_or("")).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    if (carries_detail(kind)) return std::string(kNames[k]) + "(" + quoted + ")";
    return std::string(kNames[k]);
}

namespace ai {

std::string shorten(std::string_view t) {
    constexpr std::size_t kMax = 300;
    const std::size_t cut = text::prefix_bytes(t, kMax);
    // A cut at the end means the whole text fits, so no ellipsis is added; otherwise the ellipsis
    // comes on top of the limit.
    if (cut >= t.size()) return std::string(t);
    return std::string(t.substr(0, cut)) + "\u2026";
}

std::optional<std::string> error_message(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    if (const auto e = v.find("error"); e != v.end()) {
        // A "message" inside the error object is final: if it is blank, the result is none even
        // when a top-level "message" exists. Only an error object without that member falls
        // through to it.
        if (e->is_object() && e->contains("message")) return trimmed_message((*e)["message"]);
        if (e->is_string()) return trimmed_message(*e);
    }
    if (const auto m = v.find("message"); m != v.end()) return trimmed_message(*m);
    return std::nullopt;
}

AiError error_from_status(std::uint16_t status, std::string_view body) {
    std::optional<std::string> detail;
    // With exceptions turned off, a body that is not JSON yields a discarded value instead of
    // throwing.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_discarded()) detail = error_message(parsed);
    if (!detail) {
        const std::string_view t = text::trim(body);
        // Text starting with "<" is taken for markup and dropped, leaving the detail empty; other
        // text, including JSON without a usable message, is shown shortened.
        if (!t.empty() && t[0] != '<') detail = shorten(t);
    }
    switch (status) {
        case 401:
        case 403: return AiError::make(AiErrorKind::Key, std::move(detail));
        case 404: return AiError::make(AiErrorKind::Model, std::move(detail));
        case 429: return AiError::make(AiErrorKind::Quota, std::move(detail));
        default: return AiError::http(status, std::move(detail));
    }
}

}  // namespace ai
