// The availability check: the answer for each kind of configuration and
// keyring state, and the newest of overlapping checks winning in the App.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ai/ai.h"
#include "app/app.h"
#include "support/headless_app.h"
#include "support/process.h"

namespace {

enum class Store { Key, None, Absent, Locked };

ai::KeyLookup answer_of(Store s) {
    switch (s) {
        case Store::Key: return std::optional<std::string>("sk-stored");
        case Store::None: return std::optional<std::string>{};
        case Store::Absent: return ai::KeyringError{"The name org.freedesktop.secrets was not provided"};
        case Store::Locked: return ai::KeyringError{"Cannot unlock: dismissed"};
    }
    return std::optional<std::string>{};
}

}  // namespace

TEST(AiCheck, AnswerPerConfigurationAndKeyringState) {
    struct Row {
        AiProvider provider;
        const char* address;
        const char* model;
        Store store;
        ai::Availability answer;
        bool asks_keyring;
    };
    constexpr auto N = ai::Availability::NotUsable, U = ai::Availability::Usable, F = ai::Availability::KeyringFailed;
    const Row rows[] = {
        {AiProvider::Custom, "", "m", Store::Key, N, false},
        {AiProvider::OpenAi, "https://api.example.test/v1", "  ", Store::Key, N, false},
        {AiProvider::OpenAi, " \t", "gpt-4.1-mini", Store::Key, N, false},
        {AiProvider::OllamaLocal, "http://192.0.2.7:11434/v1", "llava", Store::Absent, U, false},
        {AiProvider::Custom, "http://localhost:8080/v1", "m", Store::None, U, false},
        {AiProvider::Mistral, "http://127.9.9.9/v1", "m", Store::Locked, U, false},
        {AiProvider::OpenAi, "https://api.example.test/v1", "gpt-4.1-mini", Store::Key, U, true},
        {AiProvider::OpenAi, "https://api.example.test/v1", "gpt-4.1-mini", Store::None, N, true},
        {AiProvider::Anthropic, "https://api.example.test", "c", Store::Absent, F, true},
        {AiProvider::Gemini, "https://api.example.test", "g", Store::Locked, F, true},
        {AiProvider::Custom, "http://192.0.2.7/v1", "m", Store::Key, U, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.address) + " / " + r.model);
        Settings s = Settings::make_default();
        s.ai_provider = r.provider;
        s.ai_base_url = r.address;
        s.ai_model = r.model;
        int asked = 0;
        const ai::KeySource keys = [&](AiProvider p) {
            ++asked;
            EXPECT_EQ(p, r.provider);
            return answer_of(r.store);
        };
        EXPECT_EQ(ai::availability(s, keys), r.answer);
        EXPECT_EQ(asked, r.asks_keyring ? 1 : 0);
    }
}

TEST(AiCheck, TheNewestCheckWinsWhateverOrderTheyFinishIn) {
    auto app = testsupport::headless_app("/nonexistent/orvanta-test");
    app->settings.ai_base_url = "https://api.example.test/v1";
    // The first check's key store answers only after the second check has
    // reported, and with the opposite answer.
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    bool release_first = false;
    app->ai.keys = [&](AiProvider) -> ai::KeyLookup {
        std::unique_lock lock(m);
        if (++calls == 1) {
            cv.wait(lock, [&] { return release_first; });
            return std::optional<std::string>{};
        }
        return std::optional<std::string>("sk-stored");
    };
    app->start_ai_check();
    ASSERT_TRUE(testsupport::wait_until([&] { std::lock_guard l(m); return calls == 1; }, 10));
    app->ai.state = AiState::Unknown;
    app->start_ai_check();
    EXPECT_EQ(app->ai.check_generation, 2u);
    EXPECT_TRUE(app->ai.check_running);
    ASSERT_TRUE(testsupport::wait_until([&] { return testsupport::queued_events(*app) == 1; }, 10));
    app->handle_events();
    EXPECT_EQ(app->ai.state, AiState::Usable);
    EXPECT_FALSE(app->ai.check_running);
    {
        std::lock_guard lock(m);
        release_first = true;
    }
    cv.notify_all();
    ASSERT_TRUE(testsupport::wait_until([&] { return testsupport::queued_events(*app) == 1; }, 10));
    app->handle_events();
    EXPECT_EQ(app->ai.state, AiState::Usable) << "the older check's late answer is dropped";
    // The check can be started again later and answers anew.
    app->ai.keys = [](AiProvider) -> ai::KeyLookup { return std::optional<std::string>{}; };
    app->ai.state = AiState::Unknown;
    app->start_ai_check();
    ASSERT_TRUE(testsupport::wait_until([&] { return testsupport::queued_events(*app) == 1; }, 10));
    app->handle_events();
    EXPECT_EQ(app->ai.state, AiState::NotUsable);
    EXPECT_EQ(app->ai.check_generation, 3u);
    app->clipboard_link->close_and_join();
}
