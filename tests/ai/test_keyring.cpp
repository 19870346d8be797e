// API keys in the keyring, against a real gnome-keyring-daemon on a private
// session bus, a fake Secret Service that misbehaves, and no bus at all.
// Each case runs in a process of its own: the bus is process-wide state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gio/gio.h>

#include "ai/ai.h"
#include "ai/text_fixtures.h"
#include "platform/session_bus.h"
#include "support/child_case.h"
#include "support/keyring_bus.h"
#include "support/settings_env.h"
#include "support/x_session.h"

using testsupport::KeyringBus;
using ai::KeyringError;

namespace {

constexpr const char* kMigrationLine = "Orvanta : ancienne clé de Pélmot non effacée (";

// The bus is process-wide state: each case runs in a child of its own, which
// ends once the case's bus is gone.
using testsupport::in_own_process;

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Runs `call` on a thread of its own and types the password "pw" at the
// unlock prompt it brings.
void type_the_password_during(testsupport::XSession& x, const std::string& title, const std::function<void()>& call) {
    std::thread caller(call);
    const auto window = x.wait_window(title, 20);
    EXPECT_TRUE(window) << "no unlock prompt";
    if (window) {
        x.run({"xdotool", "windowfocus", "--sync", *window});
        x.run({"xdotool", "type", "--delay", "20", "pw"});
        x.run({"xdotool", "key", "Return"});
    }
    caller.join();
}

// Reads ("orvanta", "openai") and types the password "pw" at its unlock prompt.
void expect_key_after_typing_the_password(testsupport::XSession& x, const std::string& title, const char* key) {
    std::optional<ai::KeyLookup> typed;
    type_the_password_during(x, title, [&] { typed = ai::keyring_get("orvanta", "openai"); });
    ASSERT_TRUE(typed && typed->ok()) << (typed ? typed->error().text : "");
    EXPECT_EQ(**typed, std::optional<std::string>(key));
}

// A session whose keyring holds ("orvanta", "openai") = "sk-locked" and is
// locked, with its unlock prompter showing on the session's display.
struct LockedKeyring {
    testsupport::XSession x;
    KeyringBus bus;
    const std::string title = "Unlock Login Keyring";
    bool ready() {
        return x.ok() && bus.start_keyring("pw") && ai::keyring_set("orvanta", "openai", "sk-locked") &&
               bus.lock() && bus.prompts_on(x);
    }
};

}  // namespace

TEST(Keyring, StoreReadAndDeleteAgainstTheRealDaemon) {
    in_own_process([] {
        KeyringBus bus;
        ASSERT_TRUE(bus.start_keyring());
        ASSERT_TRUE(ai::keyring_set("orvanta", "openai", "  sk-typed-with-spaces \n"));
        EXPECT_EQ(bus.lookup("orvanta", "openai"), "sk-typed-with-spaces");
        EXPECT_EQ(*ai::keyring_get("orvanta", "openai"), std::optional<std::string>("sk-typed-with-spaces"));
        ASSERT_TRUE(ai::keyring_set("orvanta", "openai", "sk-second"));
        EXPECT_EQ(*ai::keyring_get("orvanta", "openai"), std::optional<std::string>("sk-second"));
        EXPECT_TRUE(ai::keyring_delete("orvanta", "openai"));
        EXPECT_EQ(*ai::keyring_get("orvanta", "openai"), std::nullopt);
        EXPECT_TRUE(ai::keyring_delete("orvanta", "openai")) << "a missing entry is deleted already";
        EXPECT_FALSE(bus.lookup("orvanta", "openai"));
        // Written by another client, with another schema name: found.
        ASSERT_TRUE(bus.store("orvanta", "mistral", "sk-from-secret-tool"));
        EXPECT_EQ(*ai::keyring_get("orvanta", "mistral"), std::optional<std::string>("sk-from-secret-tool"));
        // A 1 MB password comes back intact.
        const std::string big = aitest::repeat("0123456789abcdef", 65536);
        ASSERT_TRUE(ai::keyring_set("orvanta", "custom", big));
        EXPECT_EQ(*ai::keyring_get("orvanta", "custom"), std::optional<std::string>(big));
    });
}

TEST(Keyring, BadStoredKeys) {
    in_own_process([] {
        KeyringBus bus;
        ASSERT_TRUE(bus.start_keyring());
        // Stored by another client as it stands: returned as stored (the client refuses to send it).
        ASSERT_TRUE(bus.store("orvanta", "openai", "sk-abc\r\nX-Injected: 1"));
        EXPECT_EQ(*ai::load_api_key(AiProvider::OpenAi), std::optional<std::string>("sk-abc\r\nX-Injected: 1"));
        // Blank after trimming counts as none.
        ASSERT_TRUE(bus.store("orvanta", "grok", " \t "));
        EXPECT_EQ(*ai::load_api_key(AiProvider::Grok), std::nullopt);
        Settings s = Settings::make_default();
        s.ai_provider = AiProvider::Grok;
        EXPECT_EQ(ai::availability(s, ai::load_api_key), ai::Availability::NotUsable);
    });
}

TEST(Keyring, MigrationTableAgainstTheRealDaemon) {
    in_own_process([] {
        KeyringBus bus;
        ASSERT_TRUE(bus.start_keyring());
        struct Row {
            const char* account;
            AiProvider provider;
            std::optional<std::string> current, old;
            std::optional<std::string> result, current_after, old_after;
        };
        const Row rows[] = {
            {"openai", AiProvider::OpenAi, {}, {}, {}, {}, {}},
            {"anthropic", AiProvider::Anthropic, "k-cur", {}, "k-cur", "k-cur", {}},
            {"gemini", AiProvider::Gemini, {}, "k-old", "k-old", "k-old", {}},
            {"grok", AiProvider::Grok, "k-cur", "k-old", "k-cur", "k-cur", "k-old"},
            {"deepseek", AiProvider::DeepSeek, "  ", "k-old", "k-old", "k-old", {}},
            {"glm", AiProvider::Glm, "  ", {}, {}, "  ", {}},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.account);
            ASSERT_TRUE(!r.current || bus.store("orvanta", r.account, *r.current));
            ASSERT_TRUE(!r.old || bus.store("pelmot", r.account, *r.old));
            testing::internal::CaptureStderr();
            const auto got = ai::load_api_key(r.provider);
            const std::string err = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(got) << got.error().text;
            EXPECT_EQ(*got, r.result);
            EXPECT_EQ(bus.lookup("orvanta", r.account), r.current_after);
            EXPECT_EQ(bus.lookup("pelmot", r.account), r.old_after);
            EXPECT_EQ(err, "");
        }
    });
}

TEST(Keyring, OldEntryThatCannotBeDeletedIsReportedOnce) {
    in_own_process([] {
        KeyringBus bus;
        ASSERT_TRUE(bus.start_fake("refuse-delete", {"pelmot:openai:k-old"}));
        testing::internal::CaptureStderr();
        const auto first = ai::load_api_key(AiProvider::OpenAi);
        const auto second = ai::load_api_key(AiProvider::OpenAi);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(first) << first.error().text << "\n" << err;
        EXPECT_EQ(*first, std::optional<std::string>("k-old"));
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, std::optional<std::string>("k-old"));
        // libsecret itself may add GLib warnings around it.
        const auto at = err.find(std::string(kMigrationLine) + "deleting is refused here)\n");
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(kMigrationLine, at + 1), std::string::npos) << "printed once";
    });
}

// One misbehaving service per process.
static void expect_timed_out_within_the_bound(const char* mode) {
    ai::set_keyring_bound(std::chrono::milliseconds(1500));
    KeyringBus bus;
    ASSERT_TRUE(bus.start_fake(mode, {"orvanta:openai:k"}));
    const auto t0 = std::chrono::steady_clock::now();
    const auto got = ai::keyring_get("orvanta", "openai");
    const double took = seconds_since(t0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), KeyringError{"timed out"});
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 3.0);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ai::load_api_key(AiProvider::OpenAi));
    EXPECT_LT(seconds_since(t1), 3.0);
}

TEST(Keyring, SearchThatNeverRepliesEndsWithinTheBound) {
    in_own_process([] {
        expect_timed_out_within_the_bound("silent-search");
    });
}

TEST(Keyring, PromptThatNeverCompletesEndsWithinTheBound) {
    in_own_process([] {
        expect_timed_out_within_the_bound("stuck-prompt");
    });
}

TEST(Keyring, WithoutABusEveryFunctionFailsAtOnce) {
    in_own_process([] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        const auto t0 = std::chrono::steady_clock::now();
        const auto get = ai::keyring_get("orvanta", "openai");
        const auto set = ai::keyring_set("orvanta", "openai", "k");
        const auto del = ai::keyring_delete("orvanta", "openai");
        const auto load = ai::load_api_key(AiProvider::OpenAi);
        EXPECT_LT(seconds_since(t0), 2.0);
        ASSERT_FALSE(get);
        ASSERT_FALSE(set);
        ASSERT_FALSE(del);
        ASSERT_FALSE(load);
        for (const std::string& text : {get.error().text, set.error().text, del.error().text, load.error().text}) {
            EXPECT_FALSE(text.empty());
            EXPECT_NE(text, "timed out");
        }
    });
}

// A session bus that comes up after the start (none was known then) is
// first taken by the keyring: GLib's shared connection would then end the
// program at the bus's next restart, with its edits.
TEST(Keyring, ABusThatComesUpAfterTheStartIsTakenWithoutExitOnClose) {
    in_own_process([] {
        namespace fs = std::filesystem;
        char dir[] = "/tmp/orvanta-late-bus-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dir));
        const fs::path root = dir;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", dir, 1);
        platform::hold_session_bus();  // the start's hold, with no bus to take

        const auto bus = testsupport::start_process(testsupport::private_bus_command(root), testsupport::current_env(),
                                                    root / "bus.out", root / "bus.err", {-1, true});
        std::string address;
        ASSERT_TRUE(testsupport::wait_until(
            [&] {
                address = read_bytes(root / "bus.out");
                return address.find('\n') != std::string::npos;
            },
            10))
            << read_bytes(root / "bus.err");
        address.resize(address.find('\n'));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        (void)ai::keyring_get("orvanta", "openai");  // fails: no Secret Service on this bus

        GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(shared);
        EXPECT_FALSE(g_dbus_connection_get_exit_on_close(shared));
        g_object_unref(shared);
        std::error_code ec;
        fs::remove_all(root, ec);
    });
}

// The bus and the keyring end and start again at the same address, twice:
// each time the next call takes the bus that is there now, finds the key
// kept over the restart and stores a new one.
TEST(Keyring, TheKeyringComesBackAfterTheBusRestarts) {
    in_own_process([] {
        KeyringBus bus;
        ASSERT_TRUE(bus.start_keyring());
        ASSERT_TRUE(ai::keyring_set("orvanta", "openai", "sk-0"));
        for (int restart = 1; restart <= 2; ++restart) {
            SCOPED_TRACE(restart);
            ASSERT_TRUE(bus.restart());
            const auto read = ai::load_api_key(AiProvider::OpenAi);
            ASSERT_TRUE(read) << read.error().text;
            EXPECT_EQ(*read, std::optional<std::string>("sk-" + std::to_string(restart - 1)));
            const auto stored = ai::keyring_set("orvanta", "openai", "sk-" + std::to_string(restart));
            ASSERT_TRUE(stored) << stored.error().text;
            EXPECT_EQ(bus.lookup("orvanta", "openai"), "sk-" + std::to_string(restart));
        }
    });
}

TEST(Keyring, LockedKeyringShowsTheRealUnlockPrompt) {
    in_own_process([] {
        LockedKeyring k;
        ASSERT_TRUE(k.ready()) << k.x.error();
        auto& [x, bus, title] = k;

        // Typing the password returns the key.
        ai::set_keyring_bound(std::chrono::seconds(30));
        expect_key_after_typing_the_password(x, title, "sk-locked");

        // A prompt left alone ends in "timed out" at the bound and goes away.
        ASSERT_TRUE(bus.lock());
        ai::set_keyring_bound(std::chrono::seconds(3));
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<ai::KeyLookup> left;
        std::thread waiter([&] { left = ai::keyring_get("orvanta", "openai"); });
        EXPECT_TRUE(x.wait_window(title, 20)) << "no unlock prompt";
        waiter.join();
        const double took = seconds_since(t0);
        ASSERT_TRUE(left && !left->ok());
        EXPECT_EQ(left->error(), KeyringError{"timed out"});
        EXPECT_GE(took, 2.9);
        EXPECT_LT(took, 6.0);
        EXPECT_TRUE(testsupport::wait_until([&] { return x.find_windows(title).empty(); }, 10))
            << "the prompt is withdrawn";
    });
}

// Two calls find the keyring locked together (the start-up availability
// check and the preferences' key status read, say): the one unlock prompt
// dismissed answers both, and none comes up behind it to take the keys typed
// next. A call after that asks again.
TEST(Keyring, CallsWaitingBehindADismissedPromptFailWithIt) {
    in_own_process([] {
        LockedKeyring k;
        ASSERT_TRUE(k.ready()) << k.x.error();
        auto& [x, bus, title] = k;
        ai::set_keyring_bound(std::chrono::seconds(20));
        const auto text_of = [](const auto& r) { return r ? std::string("no failure") : r.error().text; };
        std::string load, get, del;
        std::thread callers[] = {
            std::thread([&] { load = text_of(ai::load_api_key(AiProvider::OpenAi)); }),
            std::thread([&] { get = text_of(ai::keyring_get("orvanta", "openai")); }),
            std::thread([&] { del = text_of(ai::keyring_delete("orvanta", "openai")); }),
        };
        const auto prompt = x.wait_window(title, 20);
        EXPECT_TRUE(prompt) << "no unlock prompt";
        if (prompt) {
            x.run({"xdotool", "windowfocus", "--sync", *prompt});
            x.run({"xdotool", "key", "Escape"});
        }
        for (auto& t : callers) t.join();
        for (const std::string& text : {load, get, del}) EXPECT_NE(text.find("locked"), std::string::npos) << text;
        EXPECT_TRUE(x.find_windows(title).empty()) << "a prompt came up behind the dismissed one";
        // The entry is still there, and the next call asks again.
        expect_key_after_typing_the_password(x, title, "sk-locked");
    });
}

// The library's clear passes over a locked entry: the delete unlocks it
// first, through the prompt, and then deletes it.
TEST(Keyring, DeletingALockedEntryAsksForTheUnlockAndDeletes) {
    in_own_process([] {
        LockedKeyring k;
        ASSERT_TRUE(k.ready()) << k.x.error();
        ai::set_keyring_bound(std::chrono::seconds(30));
        std::optional<Result<void, KeyringError>> deleted;
        type_the_password_during(k.x, k.title, [&] { deleted = ai::keyring_delete("orvanta", "openai"); });
        ASSERT_TRUE(deleted);
        ASSERT_TRUE(deleted->ok()) << deleted->error().text;
        EXPECT_EQ(*ai::keyring_get("orvanta", "openai"), std::nullopt);
    });
}

// A fake service, since the real daemon refuses a store only through a
// dismissed unlock prompt, which the old delete-first order met before the
// store as well and so could not show which came first.
TEST(Keyring, FailedStoreKeepsTheOldKey) {
    in_own_process([] {
        KeyringBus bus;
        ASSERT_TRUE(bus.start_fake("refuse-store", {"orvanta:openai:sk-old"}));
        const auto set = ai::keyring_set("orvanta", "openai", "sk-new");
        ASSERT_FALSE(set);
        EXPECT_NE(set.error().text.find("storing is refused here"), std::string::npos) << set.error().text;
        EXPECT_EQ(*ai::keyring_get("orvanta", "openai"), std::optional<std::string>("sk-old"));
    });
}

TEST(Keyring, ReplacingAnotherClientsEntryLeavesOnlyTheNewKey) {
    in_own_process([] {
        KeyringBus bus;
        ASSERT_TRUE(bus.start_keyring());
        ASSERT_TRUE(bus.store("orvanta", "openai", "sk-from-secret-tool"));  // other attributes than ours
        ASSERT_TRUE(ai::keyring_set("orvanta", "openai", "sk-new"));
        const auto all = testsupport::run_command(
            {"secret-tool", "search", "--all", "service", "orvanta", "username", "openai"}, bus.env(), 20);
        EXPECT_EQ(all.out.find("sk-from-secret-tool"), std::string::npos) << all.out;
        EXPECT_NE(all.out.find("secret = sk-new"), std::string::npos) << all.out << all.err;
        EXPECT_EQ(*ai::keyring_get("orvanta", "openai"), std::optional<std::string>("sk-new"));
    });
}

TEST(Keyring, DismissedUnlockPromptIsAFailureNotAMissingKey) {
    in_own_process([] {
        testsupport::XSession x;
        ASSERT_TRUE(x.ok()) << x.error();
        KeyringBus bus;
        ASSERT_TRUE(bus.start_keyring("pw"));
        ASSERT_TRUE(ai::keyring_set("orvanta", "openai", "sk-locked"));
        ASSERT_TRUE(bus.prompts_on(x));
        ai::set_keyring_bound(std::chrono::seconds(30));
        const std::string title = "Unlock Login Keyring";
        // The call's unlock prompt, dismissed.
        auto dismissed = [&](const std::function<std::optional<std::string>()>& call) {
            EXPECT_TRUE(bus.lock());
            std::optional<std::string> failure;
            std::atomic<bool> done{false};
            std::thread caller([&] {
                failure = call();
                done = true;
            });
            std::vector<std::string> prompt;
            testsupport::wait_until([&] { return done || !(prompt = x.find_windows(title)).empty(); }, 20);
            EXPECT_FALSE(prompt.empty()) << "no unlock prompt";
            if (!prompt.empty()) {
                x.run({"xdotool", "windowfocus", "--sync", prompt[0]});
                x.run({"xdotool", "key", "Escape"});
            }
            caller.join();
            return failure;
        };
        auto text_of = [](const auto& r) { return r ? std::optional<std::string>() : r.error().text; };
        const struct {
            const char* what;
            std::function<std::optional<std::string>()> call;
        } rows[] = {
            {"get", [&] { return text_of(ai::keyring_get("orvanta", "openai")); }},
            {"load", [&] { return text_of(ai::load_api_key(AiProvider::OpenAi)); }},
            {"delete", [&] { return text_of(ai::keyring_delete("orvanta", "openai")); }},
            {"set", [&] { return text_of(ai::keyring_set("orvanta", "openai", "sk-other")); }},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            const auto failure = dismissed(row.call);
            ASSERT_TRUE(failure) << "a dismissed prompt passed as success";
            EXPECT_NE(failure->find("locked"), std::string::npos) << *failure;
        }
        // Typing the password at last: the key was neither deleted nor replaced.
        expect_key_after_typing_the_password(x, title, "sk-locked");
    });
}
