#pragma once
// The AI assistant: the provider table, the request and error types, the
// client that talks to the services, and whether AI can be offered at all.
//
// Everything in `ai` that touches the network or the keyring blocks and
// runs on worker threads only. The address rule functions are pure.
//
// Sections: providers · requests · errors · address rule · client · keyring ·
// test options · availability

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "net/abort.h"
#include "net/address.h"
#include "render/image.h"
#include "settings/settings.h"

// The nine AI tasks; their texts and budgets are in ai/tasks.h.
enum class AiTask : std::uint8_t {
    ExtractText = 0, ExplainError = 1, Ask = 2, Translate = 3, TableCsv = 4,
    BugReport = 5, Redact = 6, SuggestName = 7, Describe = 8,
};

// ---- [SECTION] providers

namespace ai::provider {
std::string_view id(AiProvider p);                // the keyring account: "openai", "ollama-cloud"
std::string display_name(AiProvider p);           // "OpenAI"; two of them through i18n
std::string_view default_base_url(AiProvider p);  // empty for Custom
std::string_view default_model(AiProvider p);     // empty for Custom
}  // namespace ai::provider

// ---- [SECTION] requests

enum class AiRole : std::uint8_t { User = 0, Assistant = 1 };

struct AiTurn {
    std::string text;
    AiRole role = AiRole::User;
};

namespace ai {
// Raised, it ends the exchange it was given to at once.
using StopSignal = std::shared_ptr<const net::AbortSignal>;
}  // namespace ai

struct AiRequest {
    std::string base_url;  // as configured: may carry white space or a trailing "/"
    std::string model;     // as configured
    std::vector<AiTurn> history;  // oldest first
    std::string prompt;
    std::optional<std::string> api_key;
    std::optional<std::vector<std::uint8_t>> image_png;  // a whole PNG file
    std::uint32_t max_tokens = 4096;
    AiProvider provider = AiProvider::OpenAi;
    // Once raised, the exchange is ended (Stopped); none: never stopped.
    ai::StopSignal stop;
};

// ---- [SECTION] errors

enum class AiErrorKind : std::uint8_t {
    NoVision = 0, NoKey = 1, Insecure = 2, Key = 3, Quota = 4,
    Model = 5, Http = 6, Timeout = 7, Network = 8, Unreadable = 9,
    // Nothing was sent: the key cannot go in a header line, the address does
    // not parse, user information would travel in clear text.
    KeyUnsendable = 10, BadAddress = 11, UserInfo = 12,
    TooLarge = 13,  // the answer, unpacked, passed 10 MiB
    Stopped = 14,   // the request was stopped; its exchange ended there
};

struct AiError {
    AiErrorKind kind = AiErrorKind::Unreadable;
    std::uint16_t status = 0;           // Http only
    std::optional<std::string> detail;  // Key, Quota, Model, Http, Unreadable; Network's cause

    static AiError make(AiErrorKind k, std::optional<std::string> detail = std::nullopt) { return {k, 0, std::move(detail)}; }
    static AiError http(std::uint16_t status, std::optional<std::string> detail) {
        return {AiErrorKind::Http, status, std::move(detail)};
    }
    // The user's text in the current UI language; any thread.
    std::string fmt() const;
    // "Http(400, Some(\"…\"))": fatal diagnostics only, never the UI.
    std::string debug_fmt() const;
    friend bool operator==(const AiError&, const AiError&) = default;
};

template <typename T>
using AiResult = Result<T, AiError>;

// Performs one request; shared by every AI task, thread-safe, stateless.
using AiTransport = std::shared_ptr<const std::function<AiResult<std::string>(const AiRequest&)>>;

namespace ai {

// The one transport of the program: its call is ai::send.
AiTransport make_transport();

// ---- [SECTION] address rule (pure, any text, never fails)

// The host reading and the loopback rule are the HTTP layer's, which
// decides the proxy bypass with the same rule. User information travels as
// Basic authentication and is therefore held to the key's rule.
using net::has_user_info;
using net::is_loopback;
using net::url_host;
// A key may go there: https (any case), or a loopback host.
bool is_allowed_url(std::string_view address);
// The model reads no pictures ("deepseek-chat", "gpt-3.5-turbo"): a request
// carrying one fails with NoVision before it is sent.
bool refuses_pictures(std::string_view model);

// ---- [SECTION] errors

AiError error_from_status(std::uint16_t status, std::string_view body);
std::optional<std::string> error_message(const nlohmann::json& value);
// More than 300 scalar values: the first 300 and "…".
std::string shorten(std::string_view text);

// ---- [SECTION] client (blocking; worker threads only)

enum class TokenField : std::uint8_t { MaxTokens = 0, MaxCompletionTokens = 1 };

// The whole exchange: checks, at most two POSTs, the answer text.
AiResult<std::string> send(const AiRequest& request);
// One POST of `body` as compact JSON; any status comes back with its body.
AiResult<std::pair<std::uint16_t, std::string>> post_json(const std::string& url, bool anthropic,
                                                          const std::optional<std::string>& key,
                                                          const nlohmann::json& body,
                                                          StopSignal stop = {});
// One GET; a status outside 200-299 becomes error_from_status.
AiResult<nlohmann::json> get_json(const std::string& url, bool anthropic, const std::optional<std::string>& key,
                                  StopSignal stop = {});

// The stop of one request, shared by whoever may stop it and the thread
// making it. Stopping ends its exchange within about a second; an exchange
// that begins later waits until every stopped one has ended, so that a new
// request never runs beside one still winding down.
class RequestStop {
public:
    RequestStop();
    void stop();  // any thread; again is harmless
    bool stopped() const;
    // What AiRequest::stop carries.
    StopSignal signal() const;
    // Around the exchange, on the request's thread: waits for the stopped
    // exchanges still running; false (send nothing) once this one is stopped.
    bool begin_exchange();
    void end_exchange();
    // `exchange()` between the two, or Stopped without it once stopped.
    template <typename Exchange>
    auto in_turn(Exchange&& exchange) -> decltype(exchange()) {
        if (!begin_exchange()) return AiError::make(AiErrorKind::Stopped);
        auto answer = exchange();
        end_exchange();
        return answer;
    }

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Holds a request's stop and stops it when it goes (reset, replaced,
// destroyed): kept beside the receiver of a job's answer, it ends the
// exchange of a job let go in any way. A moved-from one stops nothing.
class StopOnDrop {
public:
    StopOnDrop() = default;
    explicit StopOnDrop(RequestStop stop) : m_stop(std::move(stop)) {}
    StopOnDrop(StopOnDrop&& other) noexcept : m_stop(std::exchange(other.m_stop, std::nullopt)) {}
    StopOnDrop& operator=(StopOnDrop&& other) noexcept;
    ~StopOnDrop() { release(); }

private:
    void release() noexcept;
    std::optional<RequestStop> m_stop;
};
// The trimmed, sorted, distinct strings at value[list_key][*][name_key].
AiResult<std::vector<std::string>> parse_name_list(const nlohmann::json& value, std::string_view list_key,
                                                   std::string_view name_key);
// 8-bit RGBA PNG of the picture.
AiResult<std::vector<std::uint8_t>> encode_png(const Image& picture);

// The field learnt per (normalised address, trimmed model) for this run.
std::optional<TokenField> remembered_token_field(const std::string& address, const std::string& model);

// ---- [SECTION] keyring (blocking; worker threads only)

// The keyring's own message for a failure ("timed out" at the bound).
struct KeyringError {
    std::string text;
    friend bool operator==(const KeyringError&, const KeyringError&) = default;
    friend void PrintTo(const KeyringError& e, std::ostream* os) { *os << e.text; }  // test output
};
// Found (the password as stored), none, or a failure.
using KeyLookup = Result<std::optional<std::string>, KeyringError>;
using KeySource = std::function<KeyLookup(AiProvider)>;

KeyLookup keyring_get(std::string_view service, std::string_view account);
// Stores `key` trimmed, replacing an existing password; the pair's other
// entries are removed only once the store succeeded. A locked keyring whose
// unlock prompt is dismissed is a failure here and in the two below, never
// "none".
Result<void, KeyringError> keyring_set(std::string_view service, std::string_view account, std::string_view key);
// A missing entry is success.
Result<void, KeyringError> keyring_delete(std::string_view service, std::string_view account);
// The one reader of API keys: ("orvanta", id), else the predecessor's
// ("pelmot", id) moved over. A key blank after trimming counts as none.
KeyLookup load_api_key(AiProvider provider);
// Every keyring call ends within this bound (about 60 s by default, room to
// type a password at an unlock prompt) with "timed out". Tests shorten it.
void set_keyring_bound(std::chrono::milliseconds bound);

// ---- [SECTION] test options

// Test-only settings of the process-wide HTTP agent; read at every request.
struct AgentOptions {
    std::string ca_file;               // trust only this CA bundle; empty: the system's
    std::vector<std::string> resolve;  // "host:port:address" pins
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{120'000};
};
void set_agent_options(AgentOptions options);

// ---- [SECTION] availability

// Requests to this service need an API key: any provider but local Ollama,
// at an address that is not on this machine.
bool key_required(AiProvider provider, std::string_view base_url);
// Whether AI features can be offered: an address and a model, and a key
// unless the service is on this machine. Asks `keys` only when needed. A
// keyring that fails (locked, its unlock prompt dismissed) is told apart:
// the key may well be there, and the next read asks again.
enum class Availability : std::uint8_t { NotUsable = 0, Usable = 1, KeyringFailed = 2 };
Availability availability(const Settings& settings, const KeySource& keys);

}  // namespace ai
