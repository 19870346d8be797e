// ai::send and the other requests of the AI client: the checks made
// before any traffic, the two wire formats, the single retry after a 400
// answer, and the reading of answers.

#include <glib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "ai/agent.h"
#include "ai/client_detail.h"
#include "core/text.h"
#include "output/image_codec.h"

namespace ai {
namespace {

using nlohmann::json;

// The returned names are string literals, so retry_after_400 can hold views of them without
// copying.
const char* field_name(TokenField f) { return f == TokenField::MaxTokens ? "max_tokens" : "max_completion_tokens"; }
TokenField other(TokenField f) { return f == TokenField::MaxTokens ? TokenField::MaxCompletionTokens : TokenField::MaxTokens; }

// Plain, case-sensitive substring search: `b` must already be in lower case, as retry_after_400
// makes it, because the words it passes are.
bool contains_any(std::string_view b, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (b.find(w) != std::string_view::npos) return true;
    return false;
}

// Learnt token fields for this run; never persisted, never shrunk, never
// destroyed (detached workers may still use it while the process ends).
struct TokenMemory {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, TokenField> fields;  // guarded by mutex
};
// The function-local static makes the first call thread-safe. The mutex inside must still be held
// around any use of the map.
TokenMemory& token_memory() {
    static TokenMemory* m = new TokenMemory;
    return *m;
}

// GLib allocates the encoded text, so it is copied into a std::string and released with g_free.
// Empty input gives an empty string, which build_body takes as no picture.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    gchar* b = g_base64_encode(bytes.data(), bytes.size());
    std::string out(b);
    g_free(b);
    return out;
}

// The key as sent; a key that a header line cannot carry is refused, since
// CR LF inside it would start a header of its own.
AiResult<std::vector<std::string>> key_headers(bool anthropic, const std::optional<std::string>& key) {
    std::vector<std::string> h;
    if (anthropic) h.push_back("anthropic-version: 2023-06-01");
    if (!key) return h;
    // Only visible ASCII, 0x21 to 0x7E, passes, so a space inside the key is refused as well as
    // control characters. The cast matters: where char is signed, bytes from 0x80 up would
    // otherwise compare as negative numbers.
    for (const char c : *key)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
            return AiError::make(AiErrorKind::KeyUnsendable);
    h.push_back(anthropic ? "x-api-key: " + *key : "authorization: Bearer " + *key);
    return h;
}

void mask(AiError& e, const std::optional<std::string>& key) {
    if (e.detail) detail::mask_key(*e.detail, key);
}

json message_json(AiRole role, const std::string& text) {
    return json{{"content", text}, {"role", role == AiRole::User ? "user" : "assistant"}};
}

}  // namespace

// ---- inner steps

bool refuses_pictures(std::string_view model) {
    // Compares only the bare model name: what precedes the last "/" and what follows the first ":"
    // are cut, then the case is folded. "org/DeepSeek-Chat:free" becomes "deepseek-chat" and is
    // refused, while a deepseek name containing "-vl" is let through. Unknown names count as able
    // to read pictures.
    std::string_view m = text::trim(model);
    if (const auto s = m.rfind('/'); s != std::string_view::npos) m.remove_prefix(s + 1);
    m = m.substr(0, m.find(':'));
    const std::string name = text::ascii_lower(m);
    if (name.starts_with("deepseek") && name.find("-vl") == std::string::npos) return true;
    return name.starts_with("gpt-3.5");
}

namespace detail {

std::string normalise_address(std::string_view base_url) {
    std::string_view s = text::trim(base_url);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

std::string endpoint_url(const std::string& a, bool anthropic) {
    if (!anthropic) return a + "/chat/completions";
    return a + (a.ends_with("/v1") ? "/messages" : "/v1/messages");
}

// Puts the prompt after the history as a last user turn and finds the oldest user turn, the one
// that carries the picture. Because the prompt is itself a user turn, the index is always set.
// build_body uses this for both wire formats.
std::pair<std::vector<std::pair<AiRole, std::string>>, std::optional<std::size_t>> anthropic_messages(
    const std::vector<AiTurn>& history, const std::string& prompt) {
    std::vector<std::pair<AiRole, std::string>> pairs;
    pairs.reserve(history.size() + 1);
    for (const AiTurn& t : history) pairs.emplace_back(t.role, t.text);
    pairs.emplace_back(AiRole::User, prompt);
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < pairs.size() && !first; ++i)
        if (pairs[i].first == AiRole::User) first = i;
    return {std::move(pairs), first};
}

// Builds the body afresh for each attempt, so a retry differs from the first request only in its
// budget. Turns without the picture keep plain string content; the turn with it gets an array of
// parts.
json build_body(const AiRequest& r, bool anthropic, Budget budget, const std::string& picture) {
    auto [pairs, first_user] = anthropic_messages(r.history, r.prompt);
    json messages = json::array();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto& [role, content] = pairs[i];
        if (picture.empty() || first_user != i) {
            messages.push_back(message_json(role, content));
            continue;
        }
        json text_part{{"text", content}, {"type", "text"}};
        json parts = json::array();
        // The two formats differ in both the shape of the picture part and its place: before the
        // text for Anthropic, after it otherwise. The first takes bare base64 with a separate
        // media type, the second a data URL.
        if (anthropic) {
            parts.push_back(json{{"source", {{"data", picture}, {"media_type", "image/png"}, {"type", "base64"}}},
                                 {"type", "image"}});
            parts.push_back(std::move(text_part));
        } else {
            parts.push_back(std::move(text_part));
            parts.push_back(json{{"image_url", {{"url", "data:image/png;base64," + picture}}}, {"type", "image_url"}});
        }
        messages.push_back(json{{"content", std::move(parts)}, {"role", "user"}});
    }
    json body;  // std::map-backed: members come out in byte order
    // Anthropic knows only "max_tokens", so budget.field is ignored there and only the number
    // counts.
    body[anthropic ? "max_tokens" : field_name(budget.field)] = budget.tokens;
    body["messages"] = std::move(messages);
    body["model"] = std::string(text::trim(r.model));
    return body;
}

// Compact output that keeps UTF-8 as it is. With the replace handler, invalid UTF-8 in a prompt or
// history turn becomes U+FFFD; the default handler would throw.
std::string dump(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

// Decides from the error text whether a second attempt is worthwhile, and with which budget;
// nullopt means the 400 stands. The text is matched in lower case, and neither field name contains
// the other, so a hit on one is not a hit on both.
std::optional<Budget> retry_after_400(std::string_view body, Budget first) {
    const std::string b = text::ascii_lower(body);
    const std::string_view c = field_name(first.field), o = field_name(other(first.field));
    auto has = [&](std::string_view w) { return b.find(w) != std::string::npos; };
    // A field complaint is tested before a size complaint. "Unsupported parameter: 'max_tokens'"
    // after a request with max_tokens switches to max_completion_tokens and keeps the number.
    if ((has(c) && contains_any(b, {"unsupported", "not supported", "unrecognized", "unknown"})) ||
        (has(o) && contains_any(b, {"instead", "not allowed", "not permitted"})))
        return Budget{other(first.field), first.tokens};
    // The field was accepted but the number was not: 8192 with "max_tokens is too large" is
    // retried as 4096. At 4096 or below nothing smaller is tried, so the same request is not
    // repeated.
    if (has(c) && contains_any(b, {"too large", "at most", "maximum", "exceed"}) && first.tokens > 4096)
        return Budget{first.field, 4096};
    return std::nullopt;
}

// Returns nullopt when the body lacks the expected shape, which send reports as Unreadable. The
// text is checked for type at each step, since the body comes from a service and may hold
// anything.
std::optional<std::string> answer_text(const json& body, bool anthropic) {
    auto text_of = [](const json& e) -> const std::string* {
        if (!e.is_object()) return nullptr;
        const auto t = e.find("text");
        return t != e.end() && t->is_string() ? &t->get_ref<const std::string&>() : nullptr;
    };
    auto type_of = [](const json& e) -> std::optional<std::string> {
        const auto t = e.find("type");
        if (t == e.end() || !t->is_string()) return std::nullopt;
        return t->get<std::string>();
    };
    if (anthropic) {
        if (!body.is_object()) return std::nullopt;
        const auto c = body.find("content");
        if (c == body.end() || !c->is_array() || c->empty()) return std::nullopt;
        // Stays unset until a text entry is found, so content made only of other types gives
        // nullopt instead of an empty answer. Several text entries are joined without a separator.
        std::optional<std::string> out;
        for (const json& e : *c) {
            const std::string* t = text_of(e);
            if (t && type_of(e) == "text") out = out.value_or("") + *t;
        }
        return out;
    }
    const json* v = &body;
    // Walks to choices[0].message.content; the "0" step indexes an array, the others look up an
    // object member. A missing member or an empty array ends the walk with nullopt.
    for (std::string_view step : {"choices", "0", "message", "content"}) {
        if (step == "0") {
            if (!v->is_array() || v->empty()) return std::nullopt;
            v = &(*v)[0];
        } else {
            if (!v->is_object()) return std::nullopt;
            const auto it = v->find(std::string(step));
            if (it == v->end()) return std::nullopt;
            v = &*it;
        }
    }
    // Content may be one string or an array of parts. In an array, reasoning parts are skipped and
    // the remaining texts joined; unlike the Anthropic branch, an array without usable text gives
    // an empty string, not nullopt.
    if (v->is_string()) return v->get<std::string>();
    if (!v->is_array()) return std::nullopt;
    std::string out;
    for (const json& e : *v) {
        if (!e.is_object()) continue;
        const auto type = type_of(e);
        if (type == "thinking" || type == "redacted_thinking" || type == "reasoning") continue;
        if (const std::string* t = text_of(e)) out += *t;
    }
    return out;
}

// Removes one reasoning block at the very start: "<think>plan</think> Hello" becomes "Hello". An
// answer without it is returned untouched, leading white space included, and a later "<think>" is
// left as text. A block that never closes means the answer proper never came, hence nullopt.
std::optional<std::string> strip_thinking(std::string answer) {
    std::string_view rest = answer;
    while (std::size_t n = text::space_at_start(rest)) rest.remove_prefix(n);
    if (!rest.starts_with("<think>")) return answer;
    const auto end = rest.find("</think>");
    if (end == std::string_view::npos) return std::nullopt;
    // 8 is the length of "</think>".
    rest.remove_prefix(end + 8);
    while (std::size_t n = text::space_at_start(rest)) rest.remove_prefix(n);
    return std::string(rest);
}

// Replaces each occurrence of the key in place. Keys under 8 bytes are left alone, as so short a
// string could match ordinary text.
void mask_key(std::string& t, const std::optional<std::string>& key) {
    if (!key || key->size() < 8) return;
    // The three bullets take 3 bytes each in UTF-8, so the search resumes at p + 9, just past the
    // replacement.
    for (std::size_t p = t.find(*key); p != std::string::npos; p = t.find(*key, p + 9))
        t.replace(p, key->size(), "\u2022\u2022\u2022");
}

}  // namespace detail

// ---- requests

AiResult<std::pair<std::uint16_t, std::string>> post_json(const std::string& url, bool anthropic,
                                                          const std::optional<std::string>& key, const json& body,
                                                          StopSignal stop) {
    // A key that cannot be sent ends the request here, before the exchange. key.has_value() below
    // tells the exchange that a secret goes along, which makes it check the address as libcurl
    // reads it.
    auto headers = key_headers(anthropic, key);
    if (!headers) return headers.error();
    headers->push_back("content-type: application/json");
    auto answer = detail::exchange(true, url, *headers, detail::dump(body), key.has_value(), std::move(stop));
    if (!answer) return answer.error();
    return std::pair{answer->status, std::move(answer->body)};
}

AiResult<json> get_json(const std::string& url, bool anthropic, const std::optional<std::string>& key,
                        StopSignal stop) {
    const auto headers = key_headers(anthropic, key);
    if (!headers) return headers.error();
    auto answer = detail::exchange(false, url, *headers, {}, key.has_value(), std::move(stop));
    if (!answer) return answer.error();
    if (answer->status < 200 || answer->status > 299) {
        // The key is masked in the raw body before an error is made from it, in case the service
        // echoes it, and once more in the finished detail.
        detail::mask_key(answer->body, key);
        AiError e = error_from_status(answer->status, answer->body);
        mask(e, key);
        return e;
    }
    // With exceptions turned off, a parse failure yields a discarded value, which must be tested
    // before use.
    json v = json::parse(answer->body, nullptr, false);
    if (v.is_discarded()) return AiError::make(AiErrorKind::Unreadable);
    return v;
}

AiResult<std::vector<std::string>> parse_name_list(const json& value, std::string_view list_key,
                                                   std::string_view name_key) {
    const json* list = nullptr;
    if (value.is_object())
        if (const auto it = value.find(std::string(list_key)); it != value.end() && it->is_array()) list = &*it;
    // No array under `list_key` fails the whole call, with whatever message the service put in the
    // body. Single entries that are malformed or blank are only skipped, so an empty list is a
    // valid result.
    if (!list) return AiError::make(AiErrorKind::Unreadable, error_message(value));
    std::vector<std::string> names;
    for (const json& e : *list) {
        if (!e.is_object()) continue;
        const auto n = e.find(std::string(name_key));
        if (n == e.end() || !n->is_string()) continue;
        const std::string_view t = text::trim(n->get_ref<const std::string&>());
        if (!t.empty()) names.emplace_back(t);
    }
    std::stable_sort(names.begin(), names.end());
    // unique drops only neighbouring duplicates, so the sort has to come first: " b ", "a", "b"
    // end as "a", "b".
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

AiResult<std::vector<std::uint8_t>> encode_png(const Image& picture) {
    auto png = output::encode_image(picture, OutputFormat::Png);
    if (!png) return AiError::make(AiErrorKind::Unreadable, png.error().detail);
    return std::move(*png);
}

// The lookup is exact: pass the address from normalise_address and the trimmed model, as send does
// when it stores, or a learnt field is not found.
std::optional<TokenField> remembered_token_field(const std::string& address, const std::string& model) {
    TokenMemory& m = token_memory();
    std::lock_guard lock(m.mutex);
    const auto it = m.fields.find({address, model});
    if (it == m.fields.end()) return std::nullopt;
    return it->second;
}

// Runs the local checks first, so a request that fails them sends nothing. Then it posts once,
// perhaps a second time after a 400, and turns the last answer into text or an error. Errors built
// from an answer have the key masked before they leave.
AiResult<std::string> send(const AiRequest& r) {
    if (r.image_png && detail::refuses_pictures(r.model)) return AiError::make(AiErrorKind::NoVision);
    const std::string address = detail::normalise_address(r.base_url);
    if (address.empty()) return AiError::make(AiErrorKind::Model);
    // A key that is blank after trimming counts as no key, so it leads to NoKey where one is
    // required and adds no header elsewhere.
    std::optional<std::string> key;
    if (r.api_key)
        if (const std::string_view t = text::trim(*r.api_key); !t.empty()) key = std::string(t);
    // Plain http to another machine is refused only when a secret would travel: a key or user
    // information. With neither, the request goes on to the next check, which lets a provider that
    // needs no key through.
    if (!is_allowed_url(r.base_url)) {
        if (key) return AiError::make(AiErrorKind::Insecure);
        if (has_user_info(r.base_url)) return AiError::make(AiErrorKind::UserInfo);
    }
    if (!key && key_required(r.provider, r.base_url))
        return AiError::make(AiErrorKind::NoKey);

    const std::string picture = r.image_png ? base64(*r.image_png) : std::string();
    const std::string model(text::trim(r.model));
    const bool anthropic = r.provider == AiProvider::Anthropic;
    const std::string url = detail::endpoint_url(address, anthropic);

    detail::Budget budget{TokenField::MaxTokens, r.max_tokens};
    // A field learnt in this run comes first, then the host of the default address, which starts
    // with max_completion_tokens. Any other service starts with max_tokens and may be corrected by
    // the retry.
    if (!anthropic) {
        if (auto f = remembered_token_field(address, model)) budget.field = *f;
        else if (url_host(address) == url_host(ORVANTA_AI_DEFAULT_URL)) budget.field = TokenField::MaxCompletionTokens;
    }
    auto answer = post_json(url, anthropic, key, detail::build_body(r, anthropic, budget, picture), r.stop);
    if (!answer) return answer.error();
    if (!anthropic && answer->first == 400) {
        if (const auto retry = detail::retry_after_400(answer->second, budget)) {
            // The second answer replaces the first whatever its status, and no third attempt
            // follows. The same stop signal covers both posts.
            answer = post_json(url, false, key, detail::build_body(r, false, *retry, picture), r.stop);
            if (!answer) return answer.error();
            // The field is remembered only once the service has accepted it, so a wrong guess is
            // not kept. The lock is taken after the network call, so other requests do not wait
            // for this one.
            if (answer->first >= 200 && answer->first <= 299) {
                TokenMemory& m = token_memory();
                std::lock_guard lock(m.mutex);
                m.fields[{address, model}] = retry->field;
            }
        }
    }
    // These are references into `answer`, so masking changes the body in place.
    auto& [status, body] = *answer;
    if (status < 200 || status > 299) {
        detail::mask_key(body, key);
        AiError e = error_from_status(status, body);
        mask(e, key);
        return e;
    }
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return AiError::make(AiErrorKind::Unreadable);
    // A 2xx answer may still lack usable text; any error message found in its JSON is then passed
    // on as the detail, with the key masked.
    auto unreadable = [&] {
        AiError e = AiError::make(AiErrorKind::Unreadable, error_message(parsed));
        mask(e, key);
        return e;
    };
    auto text = detail::answer_text(parsed, anthropic);
    if (!text) return unreadable();
    auto clean = detail::strip_thinking(std::move(*text));
    if (!clean) return unreadable();
    return std::move(*clean);
}

// The callable holds no state of its own, so one transport can be shared between threads; what
// requests share, the token memory, has its own lock.
AiTransport make_transport() {
    return std::make_shared<const std::function<AiResult<std::string>(const AiRequest&)>>(
        [](const AiRequest& r) { return send(r); });
}

}  // namespace ai
