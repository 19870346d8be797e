// The update check against a local stand-in of the update service, over http
// and https, with the limits scaled down; and the daily loop with its clock.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "i18n/i18n.h"
#include "net/http.h"
#include "support/local_http.h"
#include "support/settings_env.h"
#include "update/update.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LocalHttp;
using testsupport::RawListener;
using Kind = UpdateError::Kind;

// The stand-in: /updatecheck answers with the status and body of the moment.
struct Service {
    explicit Service(const testsupport::TestCertificates* tls = nullptr)
        : http(tls ? std::make_unique<LocalHttp>(*tls) : std::make_unique<LocalHttp>()) {
        // The optional single lower-case segment lets a base such as /svc reach the same handler.
        // Requests are served away from the test's own thread, so status and body are read under
        // the lock.
        http->server().Get(R"((/[a-z]+)?/updatecheck)", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.status = status;
            // The target is this same route, so a client that followed the redirect would leave a
            // second request in the record, which the request counts in the tests would show.
            if (status == 302) res.set_header("Location", "/updatecheck?again=1");
            res.set_content(body, "application/json");
        });
        http->start();
    }
    // Both values change under one lock, so a request gets a status together with the body meant
    // for it.
    void answer(int s, std::string b) {
        std::lock_guard lock(mutex);
        status = s;
        body = std::move(b);
    }
    std::unique_ptr<LocalHttp> http;
    std::mutex mutex;
    int status = 200;
    std::string body = R"({"latestVersion":"0.5.0","updateAvailable":true})";
};

// Flattens either outcome into one string, so a table can state a whole result, such as "Release
// 0.5.0 no [0.5.0: Fixes]". The error's text is left out because its wording varies; tests that
// care about it look at the UpdateError itself.
std::string describe(const UpdateCheckResult& r) {
    if (auto* rel = std::get_if<Release>(&r)) {
        std::string s = "Release " + rel->latest_version + (rel->update_available ? " yes" : " no");
        if (rel->changelog) s += " [" + rel->changelog->version + ": " + rel->changelog->text + "]";
        return s;
    }
    const UpdateError& e = std::get<UpdateError>(r);
    switch (e.kind) {
        case Kind::NotPublished: return "NotPublished";
        case Kind::Http: return "Http " + std::to_string(e.status);
        case Kind::Timeout: return "Timeout";
        case Kind::Network: return "Network";
        case Kind::Invalid: return "Invalid";
    }
    // Reached only by a kind outside the cases above. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a kind is added.
    return "?";
}

// Sets the base alone; the time limits and the other parameters keep the defaults of CheckParams.
update::CheckParams local(const LocalHttp& http) {
    update::CheckParams p;
    p.base = http.base();
    return p;
}

// Compares the raw request line and the full header list, so a new query parameter, another
// parameter order or one more header fails here.
TEST(UpdateCheck, RequestIsExactlyThePathQueryHostAndAccept) {
    const auto certs = testsupport::make_test_certificates("updates.test");
    Service plain;
    Service tls(&certs);
    struct Case {
        Service* service;
        std::string base;  // before the port-specific part is known
        std::string language;
        std::string lang;
    };
    auto https_base = [&](const std::string& tail) { return tls.http->base("https", "updates.test") + tail; };
    // Slashes at the end of the base are dropped, however many: "/svc//" asks for
    // "/svc/updatecheck". The language is cut at its first hyphen, so "zh-Hant" becomes "zh"; "-x"
    // leaves nothing before the hyphen and becomes "en", as an empty language does.
    const Case cases[] = {
        {&plain, plain.http->base(), "fr", "fr"},
        {&plain, plain.http->base() + "/", "zh-Hant", "zh"},
        {&plain, plain.http->base() + "//", "", "en"},
        {&plain, plain.http->base() + "/svc//", "-x", "en"},
        {&tls, https_base(""), "pt", "pt"},
        {&tls, https_base("/"), "zh-Hans", "zh"},
    };
    for (const Case& c : cases) {
        update::CheckParams p;
        p.base = c.base;
        p.ca_file = certs.ca_cert;
        p.resolve = {"updates.test:" + std::to_string(tls.http->port()) + ":127.0.0.1"};
        // The cases share two services whose records pile up, so each case counts from where the
        // last one stopped.
        const std::size_t before = c.service->http->requests().size();
        EXPECT_EQ(describe(update::check(c.language, p)), "Release 0.5.0 yes") << c.base;
        auto reqs = c.service->http->requests();
        // Has to stop the test on failure: back() below is undefined on an empty list.
        ASSERT_EQ(reqs.size(), before + 1) << c.base;
        const testsupport::RecordedRequest& got = reqs.back();
        const std::string prefix = c.base.find("/svc") != std::string::npos ? "/svc" : "";
        EXPECT_EQ(got.line, "GET " + prefix +
                                "/updatecheck?name=Orvanta&platform=linux&architecture=x64&currentVersion=0.4.0&lang=" +
                                c.lang + " HTTP/1.1")
            << c.base;
        // The port belongs in the Host value because neither service listens on the default port
        // of its scheme.
        const std::string host = c.service == &tls ? "updates.test:" + std::to_string(tls.http->port())
                                                   : "127.0.0.1:" + std::to_string(plain.http->port());
        std::vector<std::pair<std::string, std::string>> want{{"Accept", "*/*"}, {"Host", host}};
        EXPECT_EQ(got.headers, want) << c.base;
    }
}

TEST(UpdateCheck, CertificatesAreChecked) {
    const auto certs = testsupport::make_test_certificates("updates.test");
    // Made for the same name by a separate call, so the name on the leaf fits and the authority
    // alone is the difference.
    const auto other = testsupport::make_test_certificates("updates.test");
    Service tls(&certs);
    const std::string pin = "updates.test:" + std::to_string(tls.http->port()) + ":127.0.0.1";
    struct Case {
        std::string ca;
        std::string host;
        std::string want;
    } cases[] = {
        {certs.ca_cert, "updates.test", "Release 0.5.0 yes"},
        {other.ca_cert, "updates.test", "Network"},  // a CA we do not know
        {"", "updates.test", "Network"},             // the system's CAs
        {certs.ca_cert, "wrong.test", "Network"},    // a name the leaf does not carry
    };
    for (const Case& c : cases) {
        update::CheckParams p;
        p.base = tls.http->base("https", c.host);
        p.ca_file = c.ca;
        // Even the wrong name is led to the running server, so that case fails on the certificate
        // and not on a name that cannot be found.
        p.resolve = {c.host + ":" + std::to_string(tls.http->port()) + ":127.0.0.1"};
        UpdateCheckResult r = update::check("en", p);
        EXPECT_EQ(describe(r), c.want) << c.ca << " " << c.host;
        // A Release gives a null pointer here, so only the failing cases are asked for a text.
        if (auto* e = std::get_if<UpdateError>(&r)) { EXPECT_FALSE(e->text.empty()); }
    }
    // Only the trusted exchange reached a handler.
    EXPECT_EQ(tls.http->requests().size(), 1u);
}

TEST(UpdateCheck, StatusGivesAnError) {
    Service service;
    // A valid release body goes out with each status, so the status alone decides the outcome. 204
    // is an error although it is a success code, and 404 has a kind of its own.
    const struct {
        int status;
        std::string want;
    } cases[] = {{200, "Release 0.5.0 yes"}, {204, "Http 204"}, {302, "Http 302"},
                 {403, "Http 403"},          {404, "NotPublished"}, {500, "Http 500"}};
    for (const auto& c : cases) {
        service.answer(c.status, R"({"latestVersion":"0.5.0","updateAvailable":true})");
        const std::size_t before = service.http->requests().size();
        EXPECT_EQ(describe(update::check("en", local(*service.http))), c.want) << c.status;
        // A redirect is not followed: one request each.
        EXPECT_EQ(service.http->requests().size(), before + 1) << c.status;
    }
}

TEST(UpdateCheck, BodyIsReadStrictly) {
    Service service;
    // Two stages can refuse a body. Malformed or wrongly typed JSON is Invalid, while a body that
    // is too large or not UTF-8 counts as a failed transfer, Network. Repeated keys are refused in
    // the objects that are read, the top one and the changelog, but not inside a value that is
    // skipped.
    const struct {
        const char* name;
        std::string body;
        std::string want;
    } cases[] = {
        {"object", R"({"latestVersion":"0.5.0","updateAvailable":true})", "Release 0.5.0 yes"},
        {"object with changelog", R"( {"updateAvailable":false,"changelog":{"text":"Fixes","version":"0.5.0"},"latestVersion":"0.5.0"} )" "\n",
         "Release 0.5.0 no [0.5.0: Fixes]"},
        {"array of three", R"(["0.5.0", false, null])", "Release 0.5.0 no"},
        {"array with changelog array", R"(["0.5.0", true, ["0.5.0", "Notes"]])", "Release 0.5.0 yes [0.5.0: Notes]"},
        {"array of two", R"(["0.5.0", false])", "Invalid"},
        {"array of four", R"(["0.5.0", false, null, 1])", "Invalid"},
        {"duplicate key at the top", R"({"latestVersion":"0.5.0","updateAvailable":true,"latestVersion":"9.9"})", "Invalid"},
        {"duplicate key in changelog",
         R"({"latestVersion":"0.5.0","updateAvailable":true,"changelog":{"version":"1","text":"a","text":"b"}})", "Invalid"},
        {"duplicate key in changelog of array", R"(["0.5.0",true,{"version":"1","text":"a","version":"2"}])", "Invalid"},
        {"duplicate inside a skipped key", R"({"latestVersion":"0.5.0","updateAvailable":true,"x":{"a":1,"a":2}})",
         "Release 0.5.0 yes"},
        {"true as a string", R"({"latestVersion":"0.5.0","updateAvailable":"true"})", "Invalid"},
        {"number as version", R"({"latestVersion":5,"updateAvailable":true})", "Invalid"},
        {"trailing text", R"({"latestVersion":"0.5.0","updateAvailable":true} x)", "Invalid"},
        {"two values", R"({"latestVersion":"0.5.0","updateAvailable":true}{})", "Invalid"},
        {"null changelog", R"({"latestVersion":"0.5.0","updateAvailable":true,"changelog":null})", "Release 0.5.0 yes"},
        {"extra keys", R"({"x":[1,{"y":null}],"latestVersion":"0.5.0","updateAvailable":true,"changelog":{"version":"v","text":"t","z":0}})",
         "Release 0.5.0 yes [v: t]"},
        {"changelog without text", R"({"latestVersion":"0.5.0","updateAvailable":true,"changelog":{"version":"v"}})", "Invalid"},
        {"changelog as a string", R"({"latestVersion":"0.5.0","updateAvailable":true,"changelog":"notes"})", "Invalid"},
        {"Case of keys", R"({"LatestVersion":"0.5.0","updateAvailable":true})", "Invalid"},
        {"missing flag", R"({"latestVersion":"0.5.0"})", "Invalid"},
        {"empty", "", "Invalid"},
        {"a string", R"("0.5.0")", "Invalid"},
        {"invalid UTF-8", "{\"latestVersion\":\"0.5\xff\",\"updateAvailable\":true}", "Network"},
        {"1 MiB + 1", R"({"latestVersion":"0.5.0","updateAvailable":true,"changelog":{"version":"v","text":")" +
                          std::string((1 << 20) + 1, 'a') + "\"}}",
         "Network"},
    };
    for (const auto& c : cases) {
        service.answer(200, c.body);
        EXPECT_EQ(describe(update::check("en", local(*service.http))), c.want) << c.name;
    }
    // Exactly 1 MiB is still read.
    const std::string head = R"({"latestVersion":"0.5.0","updateAvailable":true,"x":")";
    // The padding makes up the rest: head, then 1,048,576 - head.size() - 2 letters, then the two
    // closing bytes, 1,048,576 in all. It sits under a key that is skipped, so the result shows no
    // changelog.
    service.answer(200, head + std::string((1 << 20) - head.size() - 2, 'a') + "\"}");
    EXPECT_EQ(describe(update::check("en", local(*service.http))), "Release 0.5.0 yes");
}

// A server that takes the request and then answers as `serve` says.
template <typename Serve>
std::pair<std::string, std::chrono::milliseconds> check_against(Serve serve, std::chrono::milliseconds limit) {
    // Declared before the listener and so destroyed after it: the listener's callback refers to
    // this flag for as long as it runs.
    std::atomic<bool> done{false};
    RawListener raw([&](int fd) {
        // Takes in the request first, so the client has sent its part and the time that follows is
        // spent waiting for the answer.
        testsupport::read_request_head(fd);
        serve(fd, done);
    });
    update::CheckParams p;
    p.base = "http://127.0.0.1:" + std::to_string(raw.port());
    p.connect_timeout = limit;
    p.total_timeout = limit;
    auto start = std::chrono::steady_clock::now();
    UpdateCheckResult r = update::check("en", p);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Set only once the check has returned, it releases a handler that is still looping. The
    // silent one would otherwise never end, and the slow one would go on writing.
    done = true;
    return {describe(r), took};
}

TEST(UpdateCheck, WholeExchangeHasOneLimit) {
    const auto limit = 500ms;
    // The library counts from its own start, a moment after ours begins and
    // in whole milliseconds: a reading a millisecond or two short is the limit.
    const auto at_limit = limit - 2ms;
    // Accepts and never answers.
    auto [silent, silent_took] = check_against(
        [](int, std::atomic<bool>& done) {
            while (!done) std::this_thread::sleep_for(5ms);
        },
        limit);
    EXPECT_EQ(silent, "Timeout");
    EXPECT_GE(silent_took, at_limit);

    // Headers, then one byte per fifth of the limit: never idle, still too slow.
    auto [slow, slow_took] = check_against(
        [&](int fd, std::atomic<bool>& done) {
            // Content-Length promises 100 bytes, so the answer stays incomplete until the last
            // one. At one byte per 100 ms (500 / 5) that takes 10 s, far past the limit of 500 ms.
            testsupport::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
            for (int i = 0; i < 100 && !done; ++i) {
                std::this_thread::sleep_for(limit / 5);
                // A failed write, as after the client has hung up, ends the trickle early.
                if (!testsupport::write_all(fd, " ")) break;
            }
        },
        limit);
    EXPECT_EQ(slow, "Timeout");
    EXPECT_GE(slow_took, at_limit);
    // An idle limit would let the 20 s trickle run to its end.
    EXPECT_LT(slow_took, 20 * limit);
}

// The first part feeds hand-made outcomes straight into the mapping, without a network; the last
// part gets a real refusal through the whole check.
TEST(UpdateCheck, TransportFailures) {
    net::Outcome timeout;
    timeout.failure = net::Failure::Timeout;
    timeout.error_text = "Operation timed out after 5001 milliseconds";
    EXPECT_EQ(update::error_from_transport(timeout).kind, Kind::Timeout);
    // Both failures become Network and keep the client's text, which is why the body over 1 MiB in
    // the strict reading test is a Network error and not an Invalid one.
    for (net::Failure f : {net::Failure::TooLarge, net::Failure::Transport}) {
        net::Outcome o;
        o.failure = f;
        o.error_text = "Connection refused";
        UpdateError e = update::error_from_transport(o);
        EXPECT_EQ(e.kind, Kind::Network);
        EXPECT_EQ(e.text, "Connection refused");
    }
    // A closed port is a Network failure with the client's words.
    int port = 0;
    {
        // The listener is there to obtain a port number that was free a moment ago; the end of the
        // scope gives it up before the check runs.
        RawListener closed([](int) {});
        port = closed.port();
    }
    update::CheckParams p;
    p.base = "http://127.0.0.1:" + std::to_string(port);
    UpdateCheckResult r = update::check("en", p);
    // Stops the test here because std::get below throws if the result is a Release.
    ASSERT_EQ(describe(r), "Network");
    EXPECT_FALSE(std::get<UpdateError>(r).text.empty());
}

TEST(UpdateCheck, OverrideOnlyForLoopback) {
    const std::string built = ORVANTA_UPDATE_BASE_URL;
    const struct {
        const char* value;
        std::string want;
    } cases[] = {
        {nullptr, built},
        {"", built},
        {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
        {"https://127.45.0.3:8443/svc", "https://127.45.0.3:8443/svc"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"http://10.0.0.1:9/", built},
        {"http://updates.test:9/", built},
        {"http://127.0.0.1@evil.test/", built},
        {"http://127.0.0.1.evil.test/", built},
        {"not an address", built},
    };
    for (const auto& c : cases) {
        ScopedEnv env("ORVANTA_UPDATE_BASE", c.value);
        EXPECT_EQ(update::base_address(), c.want) << (c.value ? c.value : "(unset)");
    }
}

// The loop checks, posts, then sleeps. Round 1 posts Timeout at 0 s, round 2 posts at 86,400 s,
// round 3 at 172,800 s, and the sleep after it ends the loop. A failed check neither stops the
// loop nor shortens the wait.
TEST(UpdateLoop, PostsEachRoundAfterThePeriodWithTheLanguageOfThatRound) {
    // The clock moves only when the loop sleeps.
    std::chrono::seconds clock{0};
    std::string language = "fr";
    std::vector<std::string> asked;
    std::vector<std::pair<std::chrono::seconds, std::string>> posted;
    int round = 0;
    update::LoopDeps deps;
    deps.language = [&] { return language; };
    deps.check = [&](const std::string& l) -> UpdateCheckResult {
        asked.push_back(l);
        // The counter goes up before anything is returned, so the sleep that follows sees the
        // number of rounds done, and the version names its round: 0.5.2, then 0.5.3.
        if (++round == 1) return UpdateError{Kind::Timeout, 0, {}};
        return Release{"0.5." + std::to_string(round), true, std::nullopt};
    };
    deps.sleep = [&](std::chrono::seconds s) {
        clock += s;
        // Changes the language during the first wait. A loop that read it once at the start would
        // ask for "fr" three times instead of "fr", "de", "de".
        if (round == 1) language = "de";
        // True asks for another round: it holds after rounds 1 and 2 and fails after round 3.
        return round < 3;
    };
    update::daily_loop([&](UpdateCheckResult r) { posted.emplace_back(clock, describe(r)); }, deps);
    const std::vector<std::pair<std::chrono::seconds, std::string>> want{
        {0s, "Timeout"}, {86'400s, "Release 0.5.2 yes"}, {172'800s, "Release 0.5.3 yes"}};
    EXPECT_EQ(posted, want);
    EXPECT_EQ(asked, (std::vector<std::string>{"fr", "de", "de"}));
}

TEST(UpdateLoop, LanguageCodeOfTheCurrentIndex) {
    // The language index is shared by the whole process, so it is put back at the end. The loop
    // uses EXPECT, not ASSERT, so a wrong code does not leave the test before that.
    const std::size_t saved = i18n::current_language();
    // Index 28 still has a code of its own, while 29 and 255, the values out of range, fall back
    // to "en".
    const struct {
        std::size_t index;
        const char* code;
    } cases[] = {{0, "en"}, {1, "fr"}, {17, "zh-Hant"}, {28, "hu"}, {29, "en"}, {255, "en"}};
    for (const auto& c : cases) {
        i18n::set_current_language(c.index);
        EXPECT_EQ(update::current_language_code(), c.code) << c.index;
    }
    i18n::set_current_language(saved);
}

// Does nothing, but has to exist: by default SIGUSR1 ends the process, and an ignored signal would
// not interrupt the sleep.
void on_signal(int) {}

TEST(UpdateLoop, SleepResumesAfterSignals) {
    // The braces zero the flags, so SA_RESTART is not set and an interrupted sleep call comes back
    // early to its caller.
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    ::sigaction(SIGUSR1, &sa, nullptr);
    const auto period = 300ms;
    std::atomic<bool> asleep{false};
    std::chrono::steady_clock::duration slept{};
    std::thread sleeper([&] {
        // Raised just before the sleep begins. The main thread waits for it and then 20 ms more,
        // so the first signal should find the thread asleep.
        asleep = true;
        auto start = std::chrono::steady_clock::now();
        update::sleep_monotonic(period);
        slept = std::chrono::steady_clock::now() - start;
    });
    while (!asleep) std::this_thread::yield();
    // Signals arrive at about 20, 40, 60, 80 and 100 ms, all well inside the 300 ms. A sleep that
    // gave up at the first one would last about 20 ms and fail the check below.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(20ms);
        ::pthread_kill(sleeper.native_handle(), SIGUSR1);
    }
    // Joining also orders the thread's write of the slept time before the read below, which is why
    // that variable needs no atomic or lock.
    sleeper.join();
    EXPECT_GE(slept, period);
}

}  // namespace
