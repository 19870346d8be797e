#pragma once
// The AI tab's decisions and its jobs beside the UI thread: the key status
// and its load, Clear, the connection test and the model list. Everything
// here is free of the toolkit; the workers take their transport and key
// store as functions so that tests can script them.
//
// The job records (KeyStatus, TestOutcome, ModelListResult, ...) are the
// screen's, in prefs.h.
//
// [SECTION] Decisions of the tab
// [SECTION] Key status and keyring workers
// [SECTION] Connection test and model list

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/ai.h"
#include "core/channel.h"
#include "settings/settings.h"
#include "ui/prefs/prefs.h"

namespace prefs {

// The keyring as the workers see it (blocking; worker threads only).
struct KeyVault {
    // The key of a provider (a predecessor's entry may be moved over), none
    // when nothing is stored, or the failure text.
    std::function<Result<std::optional<std::string>, std::string>(AiProvider)> load;
    // Deletes (service, provider's id); a missing entry is success.
    std::function<KeyringResult(std::string_view service, AiProvider)> remove;
};
// One AI request, blocking: ai::send in the program.
using SendRequest = std::function<AiResult<std::string>(const AiRequest&)>;
// One GET of a JSON value, ended once `stop` is set: ai::get_json in the program.
using GetJson = std::function<AiResult<nlohmann::json>(const std::string& url, bool anthropic,
                                                       const std::optional<std::string>& key,
                                                       ai::StopSignal stop)>;

// What the jobs take from outside; tests script them.
struct AiJobPorts {
    StartThread start_thread;  // prefs.h
    KeyVault vault;
    SendRequest send;
    GetJson get_json;
    std::function<void()> repaint;  // any thread
};

// [SECTION] Decisions of the tab -----------------------------------------------

struct AiTabView {
    bool key_section = true;      // label, key field, Clear, spinner, note
    bool key_optional = false;    // "API key (optional)"
    bool key_stored = false;      // the hint "••• saved"
    bool key_available = false;   // a stored key, or a typed one that is not only space
    bool warning = false;         // the insecure-address warning under the address field
    bool clear_enabled = false;
    bool spinner = false;         // a key job runs or the status is being read
    bool custom_fields = false;   // address above the key, a model field; no Advanced section
    std::optional<std::string> error_line;  // the keyring failure text, at most one
};

// `status` is what ensure_key_status returned for `provider`.
AiTabView ai_tab_view(AiProvider provider, std::string_view address, const KeyStatus& status,
                      std::string_view key_input, bool key_job_running, const std::optional<std::string>& key_error);

// Another provider chosen: its default address and model replace what was
// typed, and the typed key, the keyring error, the test and the model list
// (running or done) are dropped, a running one with its exchange; the key
// status stays for the next frame.
void apply_provider_change(PrefsState& state, AiProvider provider);

// The insecure-address warning: a key available, an address that is not
// blank, and one that a key may not go to.
bool insecure_warning_shown(std::string_view address, bool key_available);

// The URLs of a model list: the first request, and for the local Ollama the
// fallback; none for a blank address (the Model error, nothing sent).
struct ModelListUrls {
    std::string first;
    std::optional<std::string> fallback;
};
std::optional<ModelListUrls> model_list_urls(AiProvider provider, std::string_view address);

// The name that becomes the edited model when a non-empty list arrives.
std::string choose_model(const std::vector<std::string>& names, AiProvider provider, std::string_view edited_model,
                         std::string_view saved_model);

// A list belongs to the tab only while its provider and address still stand.
bool model_list_current(const ModelListRequest& request, AiProvider provider, std::string_view address);

// What the tab shows of an answer: trimmed, at most 300 scalars and "…".
std::string shown_answer(std::string_view answer);

// The widths of the fields for the width available.
struct AiFieldWidths {
    float field, key;
};
AiFieldWidths ai_field_widths(float available);

// [SECTION] Key status and keyring workers ---------------------------------------

// The status of `provider`; starts a load when it is unknown or belongs to
// another provider, and takes an arrived answer. The newest load wins: the
// receiver of an older one is dropped with its late answer. Never blocks.
KeyStatus ensure_key_status(KeyStatus& status, std::optional<KeyLoad>& load, AiProvider provider,
                            const AiJobPorts& ports);

void key_load_worker(Sender<KeyStatus> reply, AiProvider provider, const AiJobPorts& ports);
// Deletes the predecessor's entry and the current one; the answer is the
// first failure of either.
void key_clear_worker(Sender<KeyringResult> reply, AiProvider provider, const AiJobPorts& ports);
// Starts the clear on "orvanta-keyring"; the receiver, or the system's text.
Result<Receiver<KeyringResult>, std::string> start_key_clear(AiProvider provider, const AiJobPorts& ports);

// [SECTION] Connection test and model list ----------------------------------------

// `reply` and `stop` are the start's own: those of the values given to a
// start are not used.
struct ConnectionTestJob {
    Sender<TestOutcome> reply;
    std::string address, model;
    std::optional<std::string> typed_key;
    AiProvider provider = AiProvider::OpenAi;
    ai::RequestStop stop{};  // the tab's TestJob stops it
};
struct ModelListJob {
    Sender<ModelListResult> reply;
    std::string address;
    std::optional<std::string> typed_key;
    AiProvider provider = AiProvider::OpenAi;
    ai::RequestStop stop{};  // the tab's ModelListRequest stops it
};

// `key_input` trimmed; none when nothing is left.
std::optional<std::string> typed_key(std::string_view key_input);
// The test's request without its key: the 8 x 8 #D4AF37 picture, "Reply with OK", 1024.
AiRequest connection_test_request(const ConnectionTestJob& job);

void connection_test_worker(ConnectionTestJob job, const AiJobPorts& ports);
void models_worker(ModelListJob job, const AiJobPorts& ports);
// The list or the error of the exchange, without sending it. A stopped
// first request makes no second.
AiResult<std::vector<std::string>> load_model_list(AiProvider provider, std::string_view address,
                                                   const std::optional<std::string>& key, const GetJson& get,
                                                   const ai::StopSignal& stop = {});

struct AiEdits {
    AiProvider provider;
    std::string_view address;
    std::string& model;         // edited.ai_model
    std::string_view saved_model;
};

// Starts a test; on failure to start the outcome says so and `job` is kept.
// A test still held in `job` is dropped (and stopped) for the new one.
void start_connection_test(std::optional<TestJob>& job, std::optional<TestOutcome>& outcome,
                           const ConnectionTestJob& values, const AiJobPorts& ports);
void poll_connection_test(std::optional<TestJob>& job, std::optional<TestOutcome>& outcome);
void start_model_list(std::optional<ModelListRequest>& request, std::optional<ModelListResult>& result,
                      const ModelListJob& values, const AiJobPorts& ports);
// Applies an arrived list when it is current; a stale one is dropped.
void poll_model_list(std::optional<ModelListRequest>& request, std::optional<ModelListResult>& result,
                     const AiEdits& edits);

}  // namespace prefs

namespace prefs {

// The jobs' ports of the screen: its threads and repaints, the keyring and
// the AI client.
AiJobPorts ai_job_ports(const PrefsPorts& screen);

// The AI and About pages (UI thread; ai_tab_ui.cpp).
void ai_tab(PrefsState& state);
void about_tab(PrefsState& state);

}  // namespace prefs
