// The AI tab's decisions and its jobs, without the toolkit (ai_tab_ui.cpp
// draws them).
//
// [SECTION] Decisions of the tab
// [SECTION] Key status and keyring workers
// [SECTION] Connection test and model list

#include "ui/prefs/ai_jobs.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "render/image.h"

namespace prefs {

namespace {

// Decides what the AI tab shows and runs its blocking work on worker threads. A start makes a
// channel, gives the sender to a worker and keeps the receiver; the worker sends at most one
// answer, drops its sender and only then asks for a repaint, so the frame that follows has
// something to find. The drawing code polls without waiting and reads a channel closed without an
// answer as an unreadable reply. Test and list jobs share a stop handle with the record the tab
// holds, so dropping that record stops the exchange.
bool is_local_ollama(AiProvider p) { return p == AiProvider::OllamaLocal; }

std::string unreadable_text() { return AiError::make(AiErrorKind::Unreadable).fmt(); }
std::string network_text(const std::string& cause) { return AiError::make(AiErrorKind::Network, cause).fmt(); }

void repaint(const AiJobPorts& ports) {
    if (ports.repaint) ports.repaint();
}

// The base address of a model list: trimmed, every trailing "/" removed;
// spaces between those slashes go too, so that one of only spaces and
// slashes is empty.
std::string_view list_base(std::string_view address) {
    // The result is a view into `address` and lives no longer than that text. "host/v1/ / " is
    // trimmed, loses a slash, is trimmed again and loses the next, which leaves "host/v1".
    std::string_view base = text::trim(address);
    while (!base.empty() && base.back() == '/') base = text::trim(base.substr(0, base.size() - 1));
    return base;
}

// Scheme and authority of the base; without "://" the text up to the first
// "/" (the whole base would keep a path and ask for ".../v1/api/tags").
std::string_view ollama_root(std::string_view base) {
    const auto scheme = base.find("://");
    const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto slash = base.find('/', from);
    return slash == std::string_view::npos ? base : base.substr(0, slash);
}

// The key a worker sends: the typed one, else the stored one; a keyring
// failure goes on without a key (the key status shows it).
std::optional<std::string> worker_key(const std::optional<std::string>& typed, AiProvider provider,
                                      const AiJobPorts& ports) {
    // A typed key wins without a read of the keyring, so a key can be tried before it is saved.
    if (typed) return typed;
    if (!ports.vault.load) return std::nullopt;
    auto stored = ports.vault.load(provider);
    // Two layers: the outer one is empty when the keyring failed, the inner one when nothing is
    // stored.
    if (!stored || !*stored) return std::nullopt;
    // The stored key is trimmed like a typed one, so a stored key of only spaces counts as none.
    return typed_key(**stored);
}

}  // namespace

// [SECTION] Decisions of the tab -----------------------------------------------

bool insecure_warning_shown(std::string_view address, bool key_available) {
    return key_available && !text::trim(address).empty() && !ai::is_allowed_url(address);
}

void apply_provider_change(PrefsState& state, AiProvider provider) {
    state.edited.ai_provider = provider;
    state.edited.ai_base_url = std::string(ai::provider::default_base_url(provider));
    state.edited.ai_model = std::string(ai::provider::default_model(provider));
    state.forget_provider_state();
}

AiTabView ai_tab_view(AiProvider provider, std::string_view address, const KeyStatus& status,
                      std::string_view key_input, bool key_job_running, const std::optional<std::string>& key_error) {
    AiTabView v;
    const auto* known = std::get_if<KeyStatus::Known>(&status.state);
    // A status read for another provider does not count, or that provider's key would show as
    // saved here.
    v.key_stored = status.provider == provider && known && known->stored;
    v.key_available = v.key_stored || !text::trim(key_input).empty();
    v.key_optional = !ai::key_required(provider, address);
    // The section hides only for the local Ollama at a loopback address with nothing stored; a
    // stored key keeps it visible so that it can still be cleared.
    v.key_section = !(is_local_ollama(provider) && ai::is_loopback(address) && !v.key_stored);
    v.warning = insecure_warning_shown(address, v.key_available);
    v.clear_enabled = v.key_stored && !key_job_running;
    v.spinner = key_job_running || std::holds_alternative<KeyStatus::Unknown>(status.state);
    v.custom_fields = provider == AiProvider::Custom;
    // The error passed in comes first and shows even while the key section is hidden. A failed
    // load shows only together with the section.
    if (key_error) {
        v.error_line = *key_error;
    } else if (const auto* e = std::get_if<KeyStatus::Error>(&status.state); e && v.key_section) {
        v.error_line = e->text;
    }
    return v;
}

std::optional<ModelListUrls> model_list_urls(AiProvider provider, std::string_view address) {
    const std::string_view base = list_base(address);
    if (base.empty()) return std::nullopt;
    ModelListUrls urls;
    if (provider == AiProvider::Anthropic) {
        // Both "host" and "host/v1/" end as "host/v1/models"; without this test the second would
        // get "/v1" twice.
        const bool v1 = base.size() >= 3 && base.ends_with("/v1");
        urls.first = std::string(base) + (v1 ? "/models" : "/v1/models");
        return urls;
    }
    urls.first = std::string(base) + "/models";
    // Ollama's own list stands beside "/v1", not below it, so the fallback starts from the root:
    // "host:1/v1" gives "host:1/api/tags".
    if (is_local_ollama(provider)) urls.fallback = std::string(ollama_root(base)) + "/api/tags";
    return urls;
}

std::string choose_model(const std::vector<std::string>& names, AiProvider provider, std::string_view edited_model,
                         std::string_view saved_model) {
    const auto listed = [&](std::string_view m) {
        return !m.empty() && std::find(names.begin(), names.end(), m) != names.end();
    };
    // The order is edited, saved, provider default, first listed. With "a" and "b" listed, an
    // edited "x" and a saved "b" give "b". Matches are exact after trimming, and the trimmed
    // spelling is what comes back.
    if (const auto e = text::trim(edited_model); listed(e)) return std::string(e);
    if (const auto s = text::trim(saved_model); listed(s)) return std::string(s);
    if (const auto d = ai::provider::default_model(provider); listed(d)) return std::string(d);
    // `names` must not be empty here; poll_model_list checks that before it calls.
    return names.front();
}

bool model_list_current(const ModelListRequest& request, AiProvider provider, std::string_view address) {
    // The address is compared as typed, untrimmed: one space added while the request runs makes
    // its list stale.
    return request.provider == provider && request.address == address;
}

std::string shown_answer(std::string_view answer) { return ai::shorten(text::trim(answer)); }

AiFieldWidths ai_field_widths(float available) {
    // The key field gives up 116 for what follows it on its line, but never goes below 146: 800
    // available gives 560 and 444, while 250 gives 250 and 146.
    const float w = std::min(available, 560.0f);
    return {w, std::max(w - 116.0f, 146.0f)};
}

// [SECTION] Key status and keyring workers ---------------------------------------

KeyStatus ensure_key_status(KeyStatus& status, std::optional<KeyLoad>& load, AiProvider provider,
                            const AiJobPorts& ports) {
    // A settled answer is kept, an error included, so a failed load is not started again on every
    // frame.
    if (!std::holds_alternative<KeyStatus::Unknown>(status.state) && status.provider == provider) return status;
    if (!load || load->provider != provider) {
        auto [tx, rx] = make_channel<KeyStatus>();
        // `ports` is captured by copy because the worker can outlive the caller's, which ai_tab
        // builds anew as a local in each frame.
        auto refused = start_job(ports.start_thread, core::ThreadRole::Keyring, [tx = std::move(tx), provider, ports]() mutable {
            key_load_worker(std::move(tx), provider, ports);
        });
        if (refused) {
            // Stored as an error rather than left unknown; otherwise the next frame would try to
            // start the thread again.
            status = {provider, KeyStatus::Error{*refused}};
            return status;
        }
        load = KeyLoad{provider, std::move(rx)};
        // `status` may still hold another provider's answer, so the caller gets a fresh unknown
        // one for `provider`.
        return {provider, KeyStatus::Unknown{}};
    }
    // Asked before closed(), since a worker drops its sender right after sending and a closed
    // channel alone does not mean failure.
    if (auto answer = load->result.try_recv()) {
        load.reset();
        status = {provider, std::move(answer->state)};
        return status;
    }
    if (load->result.closed()) {
        load.reset();
        status = {provider, KeyStatus::Error{unreadable_text()}};
        return status;
    }
    return {provider, KeyStatus::Unknown{}};
}

void key_load_worker(Sender<KeyStatus> reply, AiProvider provider, const AiJobPorts& ports) {
    KeyStatus answer{provider, KeyStatus::Unknown{}};
    auto key = ports.vault.load(provider);
    if (key) {
        answer.state = KeyStatus::Known{key->has_value()};
    } else {
        answer.state = KeyStatus::Error{key.error()};
    }
    key = std::optional<std::string>{};  // the key itself never leaves the worker
    reply.send(std::move(answer));
    reply.reset();
    repaint(ports);
}

void key_clear_worker(Sender<KeyringResult> reply, AiProvider provider, const AiJobPorts& ports) {
    // A failed deletion of the predecessor's entry would come back on the
    // next load as a migrated key, so it is not success either.
    KeyringResult older = ports.vault.remove("pelmot", provider);
    // Runs even when the first deletion failed, so trouble with the older entry does not keep the
    // current key in place.
    KeyringResult current = ports.vault.remove("orvanta", provider);
    // A KeyringResult holds a text only on failure, so a set `older` is an error and is the one
    // reported if both fail.
    reply.send(older ? std::move(older) : std::move(current));
    reply.reset();
    repaint(ports);
}

Result<Receiver<KeyringResult>, std::string> start_key_clear(AiProvider provider, const AiJobPorts& ports) {
    auto [tx, rx] = make_channel<KeyringResult>();
    auto refused = start_job(ports.start_thread, core::ThreadRole::Keyring, [tx = std::move(tx), provider, ports]() mutable {
        key_clear_worker(std::move(tx), provider, ports);
    });
    if (refused) return *refused;
    // `rx` is a structured binding, which a return statement does not move by itself.
    return std::move(rx);
}

// [SECTION] Connection test and model list ----------------------------------------

std::optional<std::string> typed_key(std::string_view key_input) {
    const auto t = text::trim(key_input);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

AiRequest connection_test_request(const ConnectionTestJob& job) {
    // Picture, key and stop signal are added by connection_test_worker, so this part needs neither
    // the keyring nor the encoder.
    AiRequest r;
    r.base_url = job.address;
    r.model = job.model;
    r.prompt = "Reply with OK";
    r.max_tokens = 1024;
    r.provider = job.provider;
    return r;
}

void connection_test_worker(ConnectionTestJob job, const AiJobPorts& ports) {
    AiRequest request = connection_test_request(job);
    std::vector<std::uint8_t> gold;
    // Four bytes for each of 64 pixels make the 256 that an 8 x 8 picture needs; change the count
    // and the size together.
    for (int i = 0; i < 64; ++i) gold.insert(gold.end(), {0xD4, 0xAF, 0x37, 0xFF});
    const Image picture(8, 8, std::move(gold));
    auto png = ai::encode_png(picture);
    if (!png) {
        job.reply.reset();  // the poll reports the test as unreadable
        repaint(ports);
        return;
    }
    request.image_png = std::move(*png);
    request.api_key = worker_key(job.typed_key, job.provider, ports);
    request.stop = job.stop.signal();
    auto answer = job.stop.in_turn([&] { return ports.send(request); });
    // The first member is `failed`: the text is the service's answer when it is false and the
    // error when it is true.
    job.reply.send(answer ? TestOutcome{false, std::move(*answer)} : TestOutcome{true, answer.error().fmt()});
    job.reply.reset();
    repaint(ports);
}

AiResult<std::vector<std::string>> load_model_list(AiProvider provider, std::string_view address,
                                                   const std::optional<std::string>& key, const GetJson& get,
                                                   const ai::StopSignal& stop) {
    const auto urls = model_list_urls(provider, address);
    if (!urls) return AiError::make(AiErrorKind::Model);
    // Checked before anything is sent, and only when there is a key to protect. The fallback keeps
    // the scheme and host of the base, so one check precedes both requests.
    if (key && !ai::is_allowed_url(list_base(address))) return AiError::make(AiErrorKind::Insecure);
    const bool anthropic = provider == AiProvider::Anthropic;
    const auto fetch = [&](const std::string& url, std::string_view list, std::string_view name)
        -> AiResult<std::vector<std::string>> {
        auto value = get(url, anthropic, key, stop);
        if (!value) return value.error();
        return ai::parse_name_list(*value, list, name);
    };
    auto first = fetch(urls->first, "data", "id");
    // Any other failure leads to the fallback, a reply that does not parse included.
    if (first || !urls->fallback || first.error().kind == AiErrorKind::Stopped) return first;
    auto second = fetch(*urls->fallback, "models", "name");
    if (second) return second;
    // When both requests fail, the error of the first is reported, as it concerns the address the
    // user gave.
    return first;
}

void models_worker(ModelListJob job, const AiJobPorts& ports) {
    const auto key = worker_key(job.typed_key, job.provider, ports);
    auto list = job.stop.in_turn(
        [&] { return load_model_list(job.provider, job.address, key, ports.get_json, job.stop.signal()); });
    // The tab tells the outcomes apart by the type held: a vector is a list, a string is an error.
    ModelListResult result{job.provider, std::string()};
    if (list) {
        result.names_or_error = std::move(*list);
    } else {
        result.names_or_error = list.error().fmt();
    }
    job.reply.send(std::move(result));
    job.reply.reset();
    repaint(ports);
}

void start_connection_test(std::optional<TestJob>& job, std::optional<TestOutcome>& outcome,
                           const ConnectionTestJob& values, const AiJobPorts& ports) {
    auto [tx, rx] = make_channel<TestOutcome>();
    const ai::RequestStop stop;
    ConnectionTestJob work{std::move(tx), values.address, values.model, values.typed_key, values.provider, stop};
    auto refused = start_job(ports.start_thread, core::ThreadRole::AiTest, [work = std::move(work), ports]() mutable {
        connection_test_worker(std::move(work), ports);
    });
    if (refused) {
        outcome = TestOutcome{true, network_text(*refused)};
        return;
    }
    job = TestJob{std::move(rx), ai::StopOnDrop(stop)};
    // Clears the previous result so that it does not stand beside the running test.
    outcome.reset();
}

void poll_connection_test(std::optional<TestJob>& job, std::optional<TestOutcome>& outcome) {
    if (!job) return;
    if (auto got = job->result.try_recv()) {
        outcome = std::move(*got);
        job.reset();
    } else if (job->result.closed()) {
        // Reached, for one, when the worker could not encode its picture and dropped the sender
        // unused.
        outcome = TestOutcome{true, unreadable_text()};
        job.reset();
    }
}

void start_model_list(std::optional<ModelListRequest>& request, std::optional<ModelListResult>& result,
                      const ModelListJob& values, const AiJobPorts& ports) {
    // Unlike a test, a running list request is not replaced; a second start is ignored until the
    // poll clears the first.
    if (request) return;
    auto [tx, rx] = make_channel<ModelListResult>();
    const ai::RequestStop stop;
    ModelListJob work{std::move(tx), values.address, values.typed_key, values.provider, stop};
    auto refused = start_job(ports.start_thread, core::ThreadRole::AiModels, [work = std::move(work), ports]() mutable {
        models_worker(std::move(work), ports);
    });
    if (refused) {
        result = ModelListResult{values.provider, network_text(*refused)};
        return;
    }
    request = ModelListRequest{values.address, values.provider, std::move(rx), ai::StopOnDrop(stop)};
    result.reset();
}

void poll_model_list(std::optional<ModelListRequest>& request, std::optional<ModelListResult>& result,
                     const AiEdits& edits) {
    if (!request) return;
    auto got = request->result.try_recv();
    if (!got) {
        if (!request->result.closed()) return;
        got = ModelListResult{request->provider, unreadable_text()};
    }
    // The slot is freed before the check below, so a stale request does not block the next start;
    // `done` keeps the provider and address it was made for.
    const ModelListRequest done = std::move(*request);
    request.reset();
    // A stale answer leaves the edited model and the shown result as they were.
    if (!model_list_current(done, edits.provider, edits.address)) return;
    got->provider = done.provider;
    if (const auto* names = std::get_if<std::vector<std::string>>(&got->names_or_error); names && !names->empty())
        edits.model = choose_model(*names, done.provider, edits.model, edits.saved_model);
    // Moved last because `names` points into `got`. An error or an empty list is stored too, but
    // leaves the edited model alone.
    result = std::move(*got);
}

}  // namespace prefs
