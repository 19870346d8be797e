// The AI tab's decisions and jobs: the decision table, the model-list URLs,
// the model choice, stale lists, the key-status race, Clear's answer, the
// test and model-list workers against the AI client's local services, and
// the exchanges of the jobs the tab drops.
// The keyring is scripted here (its real daemon is the end-to-end tests').

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "ai/fake_service.h"
#include "core/text.h"
#include "i18n/i18n.h"
#include "support/local_http.h"
#include "ui/prefs/ai_jobs.h"

using aitest::FakeService;
using aitest::Reply;
using namespace std::chrono_literals;

namespace {

// Threads of the jobs, joined when the test ends.
struct Threads {
    std::mutex m;
    std::vector<std::thread> all;
    std::optional<std::string> refuse;  // the system's text of a refused start
    ~Threads() { join(); }
    void join() {
        std::vector<std::thread> t;
        {
            std::lock_guard lock(m);
            t.swap(all);
        }
        for (auto& x : t) x.join();
    }
    StartThread port() {
        return [this](core::ThreadRole, std::function<void()> body) -> KeyringResult {
            std::lock_guard lock(m);
            if (refuse) return refuse;
            all.emplace_back(std::move(body));
            return std::nullopt;
        };
    }
};

struct Jobs : ::testing::Test {
    void SetUp() override {
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(v);
        ai::set_agent_options({});
        i18n::set_current_language(0);
        ports.start_thread = threads.port();
        ports.send = [](const AiRequest& r) { return ai::send(r); };
        ports.get_json = [this](const std::string& url, bool anthropic, const std::optional<std::string>& key,
                                ai::StopSignal stop) {
            ++gets;
            return ai::get_json(url, anthropic, key, std::move(stop));
        };
        ports.vault.load = [this](AiProvider p) -> Result<std::optional<std::string>, std::string> {
            std::lock_guard lock(m);
            if (keyring_down) return std::string("no secret service");
            const auto it = stored.find(p);
            if (it == stored.end()) return std::optional<std::string>{};
            return std::optional<std::string>{it->second};
        };
        ports.repaint = [this] {
            std::lock_guard lock(m);
            ++repaints;
            cv.notify_all();
        };
    }
    void wait_repaints(int n) {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return repaints >= n; })) << repaints;
    }

    Threads threads;
    prefs::AiJobPorts ports;
    std::mutex m;
    std::condition_variable cv;
    int repaints = 0;
    std::atomic<int> gets{0};
    bool keyring_down = false;
    std::map<AiProvider, std::string> stored;
};

TestOutcome run_test(Jobs& t, prefs::ConnectionTestJob values) {
    std::optional<TestJob> job;
    std::optional<TestOutcome> outcome;
    prefs::start_connection_test(job, outcome, values, t.ports);
    EXPECT_TRUE(job.has_value());
    t.threads.join();
    prefs::poll_connection_test(job, outcome);
    EXPECT_FALSE(job.has_value());
    return outcome.value_or(TestOutcome{true, "no outcome"});
}

ModelListResult run_list(Jobs& t, AiProvider p, const std::string& address, const std::string& key_input = "") {
    std::optional<ModelListRequest> request;
    std::optional<ModelListResult> result;
    prefs::start_model_list(request, result, {{}, address, prefs::typed_key(key_input), p}, t.ports);
    t.threads.join();
    std::string model;
    prefs::poll_model_list(request, result, {p, address, model, ""});
    EXPECT_FALSE(request.has_value());
    return result.value_or(ModelListResult{p, std::string("no result")});
}

// The ways the tab lets a running test or model list go: another provider,
// another address (noticed by the next frame), leaving the screen, Restore
// defaults changing the address.
struct DropCase {
    const char* name;
    std::function<void(std::unique_ptr<PrefsState>&)> drop;
};
std::vector<DropCase> drop_cases() {
    return {
        {"provider changed", [](auto& st) { prefs::apply_provider_change(*st, AiProvider::Mistral); }},
        {"address changed",
         [](auto& st) {
             st->edited.ai_base_url += "/other";
             st->forget_results_of_old_address();
         }},
        {"screen closed",
         [](auto& st) {
             (void)st->back_home();
             st.reset();
         }},
        // On another tab: the AI tab, which would notice the address, is not drawn.
        {"defaults restored, provider kept",
         [](auto& st) {
             st->edited.ai_provider = AiProvider::OpenAi;
             st->tab = PrefsTab::Appearance;
             (void)st->restore_defaults();
         }},
    };
}

// A visit of the AI tab for the Custom service at `address`.
std::unique_ptr<PrefsState> custom_state(const std::string& address) {
    Settings live = Settings::make_default();
    live.ai_provider = AiProvider::Custom;
    live.ai_base_url = address;
    live.ai_model = "m";
    return std::make_unique<PrefsState>(live, PrefsTab::Ai, true);
}

const std::vector<std::string>& names_of(const ModelListResult& r) {
    static const std::vector<std::string> none;
    const auto* n = std::get_if<std::vector<std::string>>(&r.names_or_error);
    EXPECT_TRUE(n) << std::get<std::string>(r.names_or_error);
    return n ? *n : none;
}

}  // namespace

TEST(AiTabView, DecisionTable) {
    using P = AiProvider;
    struct Case {
        P provider;
        const char* address;
        std::variant<KeyStatus::Unknown, KeyStatus::Known, KeyStatus::Error> status;
        const char* typed;
        bool job;
        std::optional<std::string> key_error;
        bool section, optional, warning, clear;
        std::optional<std::string> line;
    };
    const KeyStatus::Known none{false}, saved{true};
    const KeyStatus::Error down{"no daemon"};
    const Case cases[] = {
        // Local Ollama at its own address without a stored key: no key section.
        {P::OllamaLocal, "http://localhost:11434/v1", none, "", false, {}, false, true, false, false, {}},
        // ... with a stored key: shown at any address, Clear enabled.
        {P::OllamaLocal, "http://localhost:11434/v1", saved, "", false, {}, true, true, false, true, {}},
        // ... at another machine: shown, optional; a typed key over http warns.
        {P::OllamaLocal, "http://10.1.2.3:11434/v1", none, "", false, {}, true, true, false, false, {}},
        {P::OllamaLocal, "http://10.1.2.3:11434/v1", none, "k", false, {}, true, true, true, false, {}},
        // A keyring error on a hidden section is not shown; key_error always is.
        {P::OllamaLocal, "http://localhost:11434/v1", down, "", false, {}, false, true, false, false, {}},
        {P::OllamaLocal, "http://localhost:11434/v1", down, "", false, "save failed", false, true, false, false,
         "save failed"},
        // Custom on localhost: optional label.
        {P::Custom, "http://localhost:8080/v1", none, "", false, {}, true, true, false, false, {}},
        // OpenAI over plain http elsewhere: a warning only with a key available.
        {P::OpenAi, "http://192.168.1.9/v1", none, "sk", false, {}, true, false, true, false, {}},
        {P::OpenAi, "http://192.168.1.9/v1", none, " \t ", false, {}, true, false, false, false, {}},
        {P::OpenAi, "http://192.168.1.9/v1", saved, "", false, {}, true, false, true, true, {}},
        {P::OpenAi, "http://127.0.0.1:8080/v1", none, "sk", false, {}, true, true, false, false, {}},
        {P::OpenAi, "   ", none, "sk", false, {}, true, false, false, false, {}},
        {P::OpenAi, "https://api.example.test/v1", saved, "", false, {}, true, false, false, true, {}},
        // Clear waits for a running key job; key_error wins over the status error.
        {P::OpenAi, "https://api.example.test/v1", saved, "", true, {}, true, false, false, false, {}},
        {P::OpenAi, "https://api.example.test/v1", down, "", false, {}, true, false, false, false, "no daemon"},
        {P::OpenAi, "https://api.example.test/v1", down, "", false, "first", true, false, false, false, "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ai::provider::id(c.provider)) + " " + c.address + " typed=" + c.typed);
        const KeyStatus status{c.provider, c.status};
        const auto v = prefs::ai_tab_view(c.provider, c.address, status, c.typed, c.job, c.key_error);
        EXPECT_EQ(v.key_section, c.section);
        EXPECT_EQ(v.key_optional, c.optional);
        EXPECT_EQ(v.warning, c.warning);
        EXPECT_EQ(v.clear_enabled, c.clear);
        EXPECT_EQ(v.error_line, c.line);
        EXPECT_EQ(v.custom_fields, c.provider == P::Custom);
    }
    // A status that belongs to another provider is not "stored".
    const auto other = prefs::ai_tab_view(P::Anthropic, "https://x.test", {P::OpenAi, saved}, "", false, {});
    EXPECT_FALSE(other.clear_enabled);
    EXPECT_TRUE(prefs::ai_tab_view(P::OpenAi, "https://x.test", {P::OpenAi, KeyStatus::Unknown{}}, "", false, {})
                    .spinner);
}

TEST(AiTabView, FieldWidths) {
    const std::pair<float, std::pair<float, float>> cases[] = {
        {1000, {560, 444}}, {400, {400, 284}}, {200, {200, 146}}};
    for (const auto& [available, want] : cases) {
        const auto w = prefs::ai_field_widths(available);
        EXPECT_EQ(w.field, want.first) << available;
        EXPECT_EQ(w.key, want.second) << available;
    }
}

TEST(ModelListUrls, FirstAndFallback) {
    using P = AiProvider;
    struct Case {
        P provider;
        const char* address;
        const char* first;  // nullptr: nothing is sent
        const char* fallback;
    };
    const Case cases[] = {
        {P::Anthropic, "https://api.anthropic.test", "https://api.anthropic.test/v1/models", nullptr},
        {P::Anthropic, " https://api.anthropic.test/v1/ ", "https://api.anthropic.test/v1/models", nullptr},
        {P::Anthropic, "https://a.test/v1//", "https://a.test/v1/models", nullptr},
        {P::OpenAi, "https://api.openai.test/v1//", "https://api.openai.test/v1/models", nullptr},
        {P::OllamaLocal, "http://localhost:11434/v1", "http://localhost:11434/v1/models",
         "http://localhost:11434/api/tags"},
        {P::OllamaLocal, "http://localhost:11434", "http://localhost:11434/models", "http://localhost:11434/api/tags"},
        {P::OllamaLocal, "http://h.test:80/ollama/v1/", "http://h.test:80/ollama/v1/models",
         "http://h.test:80/api/tags"},
        // Without a scheme the path goes too (the whole text would ask for .../v1/api/tags).
        {P::OllamaLocal, "localhost:11434/v1", "localhost:11434/v1/models", "localhost:11434/api/tags"},
        {P::OllamaLocal, "localhost:11434", "localhost:11434/models", "localhost:11434/api/tags"},
        {P::OllamaLocal, " / // ", nullptr, nullptr},
        {P::Custom, "", nullptr, nullptr},
        {P::Anthropic, "  ", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto urls = prefs::model_list_urls(c.provider, c.address);
        if (!c.first) {
            EXPECT_FALSE(urls.has_value());
            continue;
        }
        ASSERT_TRUE(urls.has_value());
        EXPECT_EQ(urls->first, c.first);
        EXPECT_EQ(urls->fallback, c.fallback ? std::optional<std::string>(c.fallback) : std::nullopt);
    }
}

TEST(ChooseModel, EditedThenSavedThenDefaultThenFirst) {
    using P = AiProvider;
    const std::vector<std::string> list{"aaa", "claude-sonnet-5-5", "gpt-4.1-mini", "mine", "saved"};
    struct Case {
        P provider;
        const char* edited;
        const char* saved;
        const char* want;
    };
    const Case cases[] = {
        {P::OpenAi, "mine", "saved", "mine"},
        {P::OpenAi, "  mine\n", "saved", "mine"},  // trimmed name taken
        {P::OpenAi, "MINE", "saved", "saved"},     // byte for byte
        {P::OpenAi, "gone", " saved ", "saved"},
        {P::OpenAi, "   ", "", "gpt-4.1-mini"},
        {P::Anthropic, "gone", "gone too", "claude-sonnet-5-5"},
        {P::Custom, "typed", "", "aaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.edited) + "|" + c.saved);
        EXPECT_EQ(prefs::choose_model(list, c.provider, c.edited, c.saved), c.want);
    }
}

TEST(ShownAnswer, TrimmedAndCut) {
    EXPECT_EQ(prefs::shown_answer("  OK\n"), "OK");
    const std::string big(10u << 20, 'x');
    const auto shown = prefs::shown_answer("\n" + big);
    EXPECT_EQ(text::scalar_count(shown), 301u);
    EXPECT_TRUE(shown.ends_with("…"));
}

TEST_F(Jobs, StaleListsAreDroppedCurrentOnesChooseTheModel) {
    struct Case {
        const char* name;
        AiProvider provider_now;
        const char* address_now;
        bool applied;
    };
    const Case cases[] = {
        {"current", AiProvider::OpenAi, "https://a.test/v1", true},
        {"address edited", AiProvider::OpenAi, "https://a.test/v2", false},
        {"address with a space more", AiProvider::OpenAi, "https://a.test/v1 ", false},
        {"provider changed", AiProvider::Mistral, "https://a.test/v1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = make_channel<ModelListResult>();
        std::optional<ModelListRequest> request = ModelListRequest{"https://a.test/v1", AiProvider::OpenAi, std::move(rx)};
        std::optional<ModelListResult> result;
        std::string model = "kept";
        prefs::poll_model_list(request, result, {c.provider_now, c.address_now, model, ""});
        EXPECT_TRUE(request.has_value());  // nothing yet
        tx.send({AiProvider::OpenAi, std::vector<std::string>{"b", "c"}});
        prefs::poll_model_list(request, result, {c.provider_now, c.address_now, model, "c"});
        EXPECT_FALSE(request.has_value());
        EXPECT_EQ(result.has_value(), c.applied);
        EXPECT_EQ(model, c.applied ? "c" : "kept");
    }
    // An empty list keeps the model; a worker gone without answer is unreadable.
    {
        auto [tx, rx] = make_channel<ModelListResult>();
        std::optional<ModelListRequest> request = ModelListRequest{"u", AiProvider::OpenAi, std::move(rx)};
        std::optional<ModelListResult> result;
        std::string model = "kept";
        tx.send({AiProvider::OpenAi, std::vector<std::string>{}});
        prefs::poll_model_list(request, result, {AiProvider::OpenAi, "u", model, "x"});
        EXPECT_EQ(model, "kept");
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(std::get<std::vector<std::string>>(result->names_or_error).empty());
    }
    {
        auto [tx, rx] = make_channel<ModelListResult>();
        std::optional<ModelListRequest> request = ModelListRequest{"u", AiProvider::OpenAi, std::move(rx)};
        std::optional<ModelListResult> result;
        std::string model;
        tx.reset();
        prefs::poll_model_list(request, result, {AiProvider::OpenAi, "u", model, ""});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(std::get<std::string>(result->names_or_error), AiError::make(AiErrorKind::Unreadable).fmt());
    }
}

TEST_F(Jobs, OnlyTheNewestKeyStatusIsKept) {
    // Each load waits for its own release; the three are released newest first.
    std::vector<AiProvider> asked;
    std::vector<bool> released;
    ports.vault.load = [this, &asked, &released](AiProvider p) -> Result<std::optional<std::string>, std::string> {
        std::unique_lock lock(m);
        const std::size_t me = asked.size();
        asked.push_back(p);
        released.push_back(false);
        cv.notify_all();
        cv.wait(lock, [&] { return released[me]; });
        // The oldest answer says "stored" for the same provider as the newest.
        if (me == 2) return std::optional<std::string>{};
        return std::optional<std::string>{"sk-old"};
    };
    KeyStatus status;
    std::optional<KeyLoad> load;
    const AiProvider flips[] = {AiProvider::OpenAi, AiProvider::Anthropic, AiProvider::OpenAi};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto s = prefs::ensure_key_status(status, load, flips[i], ports);
        EXPECT_TRUE(std::holds_alternative<KeyStatus::Unknown>(s.state));
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return asked.size() == i + 1; });
    }
    for (int i = 2; i >= 0; --i) {
        {
            std::lock_guard lock(m);
            released[std::size_t(i)] = true;
        }
        cv.notify_all();
        wait_repaints(3 - i);
        if (i == 2) {
            const auto s = prefs::ensure_key_status(status, load, AiProvider::OpenAi, ports);
            ASSERT_TRUE(std::holds_alternative<KeyStatus::Known>(s.state));
            EXPECT_FALSE(std::get<KeyStatus::Known>(s.state).stored);
        }
    }
    threads.join();
    const auto s = prefs::ensure_key_status(status, load, AiProvider::OpenAi, ports);
    ASSERT_TRUE(std::holds_alternative<KeyStatus::Known>(s.state));
    EXPECT_FALSE(std::get<KeyStatus::Known>(s.state).stored);
    EXPECT_EQ(status.provider, AiProvider::OpenAi);
    EXPECT_FALSE(load.has_value());
    // Anthropic's late answer was dropped: asking for it starts a new load.
    {
        std::lock_guard lock(m);
        released.assign(released.size() + 1, true);
    }
    EXPECT_TRUE(std::holds_alternative<KeyStatus::Unknown>(
        prefs::ensure_key_status(status, load, AiProvider::Anthropic, ports).state));
    threads.join();
    EXPECT_EQ(asked.size(), 4u);
}

TEST_F(Jobs, KeyStatusFailuresAreTexts) {
    KeyStatus status;
    std::optional<KeyLoad> load;
    keyring_down = true;
    (void)prefs::ensure_key_status(status, load, AiProvider::OpenAi, ports);
    threads.join();
    auto s = prefs::ensure_key_status(status, load, AiProvider::OpenAi, ports);
    ASSERT_TRUE(std::holds_alternative<KeyStatus::Error>(s.state));
    EXPECT_EQ(std::get<KeyStatus::Error>(s.state).text, "no secret service");

    threads.refuse = "Resource temporarily unavailable";
    s = prefs::ensure_key_status(status, load, AiProvider::Gemini, ports);
    ASSERT_TRUE(std::holds_alternative<KeyStatus::Error>(s.state));
    EXPECT_EQ(std::get<KeyStatus::Error>(s.state).text, "Resource temporarily unavailable");
    threads.refuse.reset();

    // A worker that ends without answering.
    KeyStatus fresh;
    std::optional<KeyLoad> lost;
    auto [tx, rx] = make_channel<KeyStatus>();
    lost = KeyLoad{AiProvider::OpenAi, std::move(rx)};
    tx.reset();
    s = prefs::ensure_key_status(fresh, lost, AiProvider::OpenAi, ports);
    ASSERT_TRUE(std::holds_alternative<KeyStatus::Error>(s.state));
    EXPECT_EQ(std::get<KeyStatus::Error>(s.state).text, AiError::make(AiErrorKind::Unreadable).fmt());
}

TEST_F(Jobs, ClearAnswersTheFirstFailureOfEitherDeletion) {
    struct Case {
        KeyringResult older, current, want;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {"locked", {}, "locked"},  // the predecessor's key would come back on the next load
        {{}, "denied", "denied"},
        {"locked", "denied", "locked"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        ports.vault.remove = [&](std::string_view service, AiProvider p) -> KeyringResult {
            calls.push_back(std::string(service) + "/" + std::string(ai::provider::id(p)));
            return service == "pelmot" ? c.older : c.current;
        };
        auto rx = prefs::start_key_clear(AiProvider::OllamaCloud, ports);
        ASSERT_TRUE(rx.ok());
        threads.join();
        const auto answer = rx->try_recv();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.want);
        const std::vector<std::string> both{"pelmot/ollama-cloud", "orvanta/ollama-cloud"};
        EXPECT_EQ(calls, both);
    }
    threads.refuse = "no threads";
    const auto refused = prefs::start_key_clear(AiProvider::OpenAi, ports);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no threads");
    // A refusal without a reason and a screen without threads say the same.
    threads.refuse = "";
    for (const bool has_port : {true, false}) {
        SCOPED_TRACE(has_port ? "no reason" : "no port");
        if (!has_port) ports.start_thread = nullptr;
        const auto unsaid = prefs::start_key_clear(AiProvider::OpenAi, ports);
        ASSERT_FALSE(unsaid.ok());
        EXPECT_EQ(unsaid.error(), "the thread could not be started");
    }
}

TEST_F(Jobs, ConnectionTestSendsTheFixedRequestWithTheRightKey) {
    FakeService service;
    service.set_default(Reply{200, R"({"choices":[{"message":{"content":"  OK\n"}}]})"});
    const std::string base = service.base() + "/v1";
    struct Case {
        const char* name;
        const char* typed;
        std::optional<std::string> stored;
        const char* want_auth;
    };
    const Case cases[] = {
        {"typed", "  sk-typed  ", std::nullopt, "Bearer sk-typed"},
        {"stored only", "", "sk-stored", "Bearer sk-stored"},
        {"typed wins", "sk-typed", "sk-stored", "Bearer sk-typed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stored.clear();
        if (c.stored) stored[AiProvider::Custom] = *c.stored;
        const auto before = service.seen().size();
        const auto out = run_test(*this, {{}, base, "model-x", prefs::typed_key(c.typed), AiProvider::Custom});
        EXPECT_FALSE(out.failed) << out.text;
        EXPECT_EQ(prefs::shown_answer(out.text), "OK");
        const auto seen = service.seen();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().path, "/v1/chat/completions");
        EXPECT_EQ(seen.back().header("authorization"), c.want_auth);
        const auto body = nlohmann::json::parse(seen.back().body);
        EXPECT_EQ(body.dump().find("Reply with OK") != std::string::npos, true);
        EXPECT_EQ(body.value("max_tokens", body.value("max_completion_tokens", 0)), 1024);
        EXPECT_NE(seen.back().body.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos);
    }
    EXPECT_EQ(i18n::tr_args("prefs.ai.test_ok", {"OK"}), "Connection works. The model answered: OK");
}

TEST_F(Jobs, ConnectionTestFailures) {
    // No key for a remote service and a key over plain http elsewhere: refused before any traffic.
    const auto nokey = run_test(*this, {{}, "https://api.example.test/v1", "gpt-4.1-mini", {}, AiProvider::OpenAi});
    EXPECT_TRUE(nokey.failed);
    EXPECT_EQ(nokey.text, AiError::make(AiErrorKind::NoKey).fmt());
    const auto insecure = run_test(*this, {{}, "http://192.0.2.7:9/v1", "m", "sk", AiProvider::Custom});
    EXPECT_TRUE(insecure.failed);
    EXPECT_EQ(insecure.text, AiError::make(AiErrorKind::Insecure).fmt());
    // The local Ollama goes without a key, even with the keyring down.
    FakeService service;
    keyring_down = true;
    const auto local = run_test(*this, {{}, service.base() + "/v1", "llava", {}, AiProvider::OllamaLocal});
    EXPECT_FALSE(local.failed) << local.text;
    EXPECT_FALSE(service.seen().back().has_header("authorization"));
    // A thread that cannot start.
    threads.refuse = "Resource temporarily unavailable";
    std::optional<TestJob> job;
    std::optional<TestOutcome> outcome;
    prefs::start_connection_test(job, outcome, {{}, "u", "m", {}, AiProvider::OpenAi}, ports);
    EXPECT_FALSE(job.has_value());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->text, AiError::make(AiErrorKind::Network, "Resource temporarily unavailable").fmt());
    // A worker gone without answer.
    auto [tx, rx] = make_channel<TestOutcome>();
    job = TestJob{std::move(rx)};
    tx.reset();
    prefs::poll_connection_test(job, outcome);
    EXPECT_EQ(outcome->text, AiError::make(AiErrorKind::Unreadable).fmt());
}

TEST_F(Jobs, ModelListsPerProvider) {
    FakeService service;
    // Anthropic at an address without a path: /v1/models with its headers; sorted names.
    service.script(Reply{200, R"({"data":[{"id":"zeta"},{"id":"alpha"},{"id":"mid"}]})"});
    auto r = run_list(*this, AiProvider::Anthropic, service.base(), "sk-ant");
    EXPECT_EQ(names_of(r), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    auto seen = service.seen().back();
    EXPECT_EQ(seen.path, "/v1/models");
    EXPECT_EQ(seen.header("x-api-key"), "sk-ant");
    EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");

    // Local Ollama: /v1/models refused, /api/tags lists; with and without a scheme.
    for (const std::string& address : {service.base() + "/v1", service.base().substr(7) + "/v1"}) {
        SCOPED_TRACE(address);
        const auto before = service.seen().size();
        service.script(Reply{404, R"({"error":"not here"})"});
        service.script(Reply{200, R"({"models":[{"name":"llava:7b"},{"name":"gemma"}]})"});
        r = run_list(*this, AiProvider::OllamaLocal, address);
        EXPECT_EQ(names_of(r), (std::vector<std::string>{"gemma", "llava:7b"}));
        const auto all = service.seen();
        ASSERT_EQ(all.size(), before + 2);
        EXPECT_EQ(all[before].path, "/v1/models");
        EXPECT_EQ(all[before + 1].path, "/api/tags");
    }
    // Both attempts fail: the first one's error.
    service.script(Reply{404, R"({"error":{"message":"first"}})"});
    service.script(Reply{500, R"({"error":{"message":"second"}})"});
    r = run_list(*this, AiProvider::OllamaLocal, service.base() + "/v1");
    EXPECT_EQ(std::get<std::string>(r.names_or_error),
              ai::error_from_status(404, R"({"error":{"message":"first"}})").fmt());

    // Refused before any request: blank address, key over plain http elsewhere.
    gets = 0;
    r = run_list(*this, AiProvider::OpenAi, " // ", "sk");
    EXPECT_EQ(std::get<std::string>(r.names_or_error), AiError::make(AiErrorKind::Model).fmt());
    r = run_list(*this, AiProvider::OpenAi, "http://192.0.2.7:9/v1", "sk");
    EXPECT_EQ(std::get<std::string>(r.names_or_error), AiError::make(AiErrorKind::Insecure).fmt());
    EXPECT_EQ(gets.load(), 0);
}

TEST_F(Jobs, HugeAndHostileModelLists) {
    FakeService service;
    // Written as text: built as a JSON value, the list took most of the
    // case's time in the sanitizer build.
    std::string body = R"({"data":[)";
    for (int i = 0; i < 100000; ++i) body += R"({"id":"m)" + std::to_string(i) + R"("},)";
    body += R"({"id":"a##b"},{"id":"%s%n"},{"id":")" + std::string(10000, 'k') +
            R"("},{"id":5},"bare",{"name":"no id"}]})";
    ASSERT_TRUE(nlohmann::json::accept(body));
    service.script(Reply{200, body});
    const auto r = run_list(*this, AiProvider::OpenAi, service.base() + "/v1");
    const auto& names = names_of(r);
    EXPECT_EQ(names.size(), 100003u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const char* n : {"a##b", "%s%n"}) EXPECT_TRUE(std::binary_search(names.begin(), names.end(), n)) << n;
}

// Another provider: its defaults replace what was typed, the typed key and
// the keyring error go, a running test is abandoned (its late answer is
// never shown) and a loaded list and a list on its way are
// dropped; the key status and a running key job stay for the next frame.
TEST_F(Jobs, ProviderChangeDropsEverythingOfTheOldProvider) {
    FakeService service;
    service.set_default(Reply{200, R"({"choices":[{"message":{"content":"OK"}}]})"});
    struct Case {
        AiProvider from, to;
        std::string address;  // what `to` writes
        std::string model;
    } cases[] = {
        {AiProvider::OpenAi, AiProvider::Anthropic, std::string(ai::provider::default_base_url(AiProvider::Anthropic)),
         "claude-sonnet-5-5"},
        {AiProvider::Anthropic, AiProvider::Custom, "", ""},
        {AiProvider::Custom, AiProvider::OpenAi, ORVANTA_AI_DEFAULT_URL, "gpt-4.1-mini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ai::provider::display_name(c.to));
        PrefsState st(Settings::make_default(), PrefsTab::Ai, true);
        st.edited.ai_provider = c.from;
        st.edited.ai_base_url = service.base() + "/v1";  // typed
        st.edited.ai_model = "typed-model";
        st.api_key_input = "sk-typed";
        st.keyring_error = "no secret service";
        st.key_status = {c.from, KeyStatus::Known{true}};
        auto [key_tx, key_rx] = make_channel<KeyringResult>();
        st.keyring_job = KeyringJob{std::move(key_rx), KeyringJobKind::Clear, c.from};
        st.models_result = ModelListResult{c.from, std::vector<std::string>{"a", "b"}};
        auto [list_tx, list_rx] = make_channel<ModelListResult>();
        st.models_request = ModelListRequest{st.edited.ai_base_url, c.from, std::move(list_rx)};
        st.test_outcome = TestOutcome{false, "an earlier answer"};
        prefs::start_connection_test(st.test_job, st.test_outcome,
                                     {{}, st.edited.ai_base_url, "m", prefs::typed_key(st.api_key_input), c.from}, ports);
        ASSERT_TRUE(st.test_job);

        prefs::apply_provider_change(st, c.to);
        threads.join();  // the abandoned test has answered into nothing
        prefs::poll_connection_test(st.test_job, st.test_outcome);
        EXPECT_FALSE(st.test_outcome) << st.test_outcome->text;
        EXPECT_FALSE(st.test_job);
        EXPECT_EQ(st.edited.ai_provider, c.to);
        EXPECT_EQ(st.edited.ai_base_url, c.address);
        EXPECT_EQ(st.edited.ai_model, c.model);
        EXPECT_EQ(st.api_key_input, "");
        EXPECT_FALSE(st.keyring_error);
        EXPECT_FALSE(st.models_result);
        EXPECT_FALSE(st.models_request);
        EXPECT_EQ(st.key_status.provider, c.from);
        EXPECT_TRUE(st.keyring_job);
    }
}

// The "not encrypted" failures of Test and Load models stay only while the
// address they were made for does: a corrected address drops them and a
// test still running for the old one; an unchanged address keeps them.
TEST_F(Jobs, AddressChangeDropsTheResultsOfTheOldAddress) {
    const std::string insecure_text = AiError::make(AiErrorKind::Insecure).fmt();
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "address corrected" : "address kept");
        Settings live = Settings::make_default();
        live.ai_base_url = "http://ai.example.test/v1";
        PrefsState st(live, PrefsTab::Ai, true);
        st.test_outcome = TestOutcome{true, insecure_text};
        st.models_result = ModelListResult{st.edited.ai_provider, insecure_text};
        auto [test_tx, test_rx] = make_channel<TestOutcome>();
        st.test_job = TestJob{std::move(test_rx)};
        st.forget_results_of_old_address();
        ASSERT_TRUE(st.test_outcome && st.models_result && st.test_job) << "nothing changed yet";
        if (changed) st.edited.ai_base_url = "https://ai.example.test/v1";
        st.forget_results_of_old_address();
        (void)test_tx.send(TestOutcome{true, insecure_text});  // the old address's late answer
        prefs::poll_connection_test(st.test_job, st.test_outcome);
        EXPECT_EQ(st.test_outcome.has_value(), !changed);
        EXPECT_EQ(st.models_result.has_value(), !changed);
    }
}

// A model name holding a line break, a NUL or 600 characters is sent as it
// is; the body carries it whole, trimmed of white space only.
TEST_F(Jobs, ModelNamesAreSentWhole) {
    FakeService service;
    service.set_default(Reply{200, R"({"choices":[{"message":{"content":"OK"}}]})"});
    const std::string names[] = {"first\nsecond", std::string("first\0second", 12), std::string(600, 'm')};
    for (const std::string& name : names) {
        const auto out = run_test(*this, {{}, service.base() + "/v1", " " + name + " ", std::nullopt, AiProvider::Custom});
        EXPECT_FALSE(out.failed) << out.text;
        const auto body = nlohmann::json::parse(service.seen().back().body);
        EXPECT_EQ(body.value("model", std::string()), name);
    }
}

// A test the tab drops ends its exchange: the service, holding its answer,
// sees the connection closed long before the request's own limit (120 s),
// and the late answer is never shown.
TEST_F(Jobs, DroppingARunningTestClosesItsConnection) {
    for (const DropCase& c : drop_cases()) {
        SCOPED_TRACE(c.name);
        testsupport::HoldingService service(R"({"choices":[{"message":{"content":"late"}}]})");
        auto st = custom_state(service.base() + "/v1");
        prefs::start_connection_test(st->test_job, st->test_outcome,
                                     {{}, st->edited.ai_base_url, "m", {}, AiProvider::Custom}, ports);
        ASSERT_TRUE(st->test_job);
        ASSERT_TRUE(service.wait_for("open 0", 30s));
        c.drop(st);
        if (!service.wait_for("close 0", 20s)) {  // a hang guard
            ADD_FAILURE() << "the dropped test's exchange is still open";
            continue;
        }
        threads.join();
        EXPECT_EQ(service.events(), (std::vector<std::string>{"open 0", "close 0"}));
        if (!st) continue;
        prefs::poll_connection_test(st->test_job, st->test_outcome);
        EXPECT_FALSE(st->test_job);
        EXPECT_FALSE(st->test_outcome) << st->test_outcome->text;
    }
}

// The same for a model list of the local Ollama, whose failed first request
// is otherwise followed by a second: a dropped one asks nothing more.
TEST_F(Jobs, DroppingARunningModelListClosesItsConnection) {
    for (const DropCase& c : drop_cases()) {
        SCOPED_TRACE(c.name);
        testsupport::HoldingService service(R"({"models":[{"name":"late"}]})");
        auto st = custom_state(service.base() + "/v1");
        st->edited.ai_provider = AiProvider::OllamaLocal;
        prefs::start_model_list(st->models_request, st->models_result,
                                {{}, st->edited.ai_base_url, {}, AiProvider::OllamaLocal}, ports);
        ASSERT_TRUE(st->models_request);
        ASSERT_TRUE(service.wait_for("open 0", 30s));
        c.drop(st);
        if (!service.wait_for("close 0", 20s)) {  // a hang guard
            ADD_FAILURE() << "the dropped list's exchange is still open";
            continue;
        }
        threads.join();
        EXPECT_EQ(service.events(), (std::vector<std::string>{"open 0", "close 0"}));
        if (!st) continue;
        EXPECT_FALSE(st->models_request);
        EXPECT_FALSE(st->models_result);
    }
}
