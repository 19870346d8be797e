// ai::send and the other requests against real local services: the
// checks made before any traffic, exact request bytes, the retry, TLS with a
// CA made here, the proxy rule, and answers that are too big, cut, silent,
// compressed or not text.

#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "ai/ai.h"
#include "ai/fake_service.h"
#include "i18n/i18n.h"

using aitest::FakeService;
using aitest::Reply;

namespace {

const std::vector<std::uint8_t> kPng{0x89, 'P', 'N', 'G', 1, 2, 3};  // Base64 "iVBORwECAw=="

AiRequest request_to(const std::string& base, AiProvider p = AiProvider::OpenAi) {
    AiRequest r;
    r.base_url = base + "/v1/";
    r.model = " gpt-4.1-mini ";
    r.prompt = "Describe";
    r.api_key = "  sk-test-key-0001  ";
    r.max_tokens = 8192;
    r.provider = p;
    return r;
}

class AiClient : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(v);
        ai::set_agent_options({});
        i18n::set_current_language(0);
    }
    void TearDown() override { ai::set_agent_options({}); }
};

Reply redirect() {
    Reply r{302, "", "text/plain"};
    r.headers = {{"Location", "/other"}};
    return r;
}

ai::AgentOptions quick(int total_ms) {
    ai::AgentOptions o;
    o.connect_timeout = std::chrono::milliseconds(total_ms);
    o.total_timeout = std::chrono::milliseconds(total_ms);
    return o;
}

}  // namespace

TEST_F(AiClient, RequestBytesAndHeadersPerProviderHistoryAndPicture) {
    struct Case {
        const char* name;
        AiProvider provider;
        std::vector<AiTurn> history;
        bool picture;
        const char* path;
        const char* body;
    };
    const std::vector<AiTurn> user_then_assistant{{"first", AiRole::User}, {"answer", AiRole::Assistant}};
    const std::vector<AiTurn> assistant_only{{"hello", AiRole::Assistant}};
    const Case cases[] = {
        {"chat, picture, no history", AiProvider::OpenAi, {}, true, "/v1/chat/completions",
         R"({"max_tokens":8192,"messages":[{"content":[{"text":"Describe","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBORwECAw=="},"type":"image_url"}],"role":"user"}],"model":"gpt-4.1-mini"})"},
        {"chat, picture in the history's user turn", AiProvider::Mistral, user_then_assistant, true,
         "/v1/chat/completions",
         R"({"max_tokens":8192,"messages":[{"content":[{"text":"first","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBORwECAw=="},"type":"image_url"}],"role":"user"},{"content":"answer","role":"assistant"},{"content":"Describe","role":"user"}],"model":"gpt-4.1-mini"})"},
        {"chat, assistant history, picture goes with the prompt", AiProvider::Custom, assistant_only, true,
         "/v1/chat/completions",
         R"({"max_tokens":8192,"messages":[{"content":"hello","role":"assistant"},{"content":[{"text":"Describe","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBORwECAw=="},"type":"image_url"}],"role":"user"}],"model":"gpt-4.1-mini"})"},
        {"chat, no picture", AiProvider::OpenAi, user_then_assistant, false, "/v1/chat/completions",
         R"({"max_tokens":8192,"messages":[{"content":"first","role":"user"},{"content":"answer","role":"assistant"},{"content":"Describe","role":"user"}],"model":"gpt-4.1-mini"})"},
        {"messages, picture first", AiProvider::Anthropic, user_then_assistant, true, "/v1/messages",
         R"({"max_tokens":8192,"messages":[{"content":[{"source":{"data":"iVBORwECAw==","media_type":"image/png","type":"base64"},"type":"image"},{"text":"first","type":"text"}],"role":"user"},{"content":"answer","role":"assistant"},{"content":"Describe","role":"user"}],"model":"gpt-4.1-mini"})"},
        {"messages, no picture", AiProvider::Anthropic, {}, false, "/v1/messages",
         R"({"max_tokens":8192,"messages":[{"content":"Describe","role":"user"}],"model":"gpt-4.1-mini"})"},
    };
    FakeService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool anthropic = c.provider == AiProvider::Anthropic;
        if (anthropic) service.script(Reply{200, R"({"content":[{"type":"text","text":"ok"}]})"});
        AiRequest r = request_to(service.base(), c.provider);
        r.history = c.history;
        if (c.picture) r.image_png = kPng;
        const std::size_t before = service.seen().size();
        const auto answer = ai::send(r);
        ASSERT_TRUE(answer) << answer.error().debug_fmt();
        EXPECT_EQ(*answer, "ok");
        auto seen = service.seen();
        ASSERT_EQ(seen.size(), before + 1);
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].path, c.path);
        EXPECT_EQ(seen[0].body, c.body);
        EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
        EXPECT_FALSE(seen[0].has_header("Expect"));
        if (anthropic) {
            EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
            EXPECT_EQ(seen[0].header("x-api-key"), "sk-test-key-0001");
            EXPECT_FALSE(seen[0].has_header("Authorization"));
        } else {
            EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test-key-0001");
            EXPECT_FALSE(seen[0].has_header("x-api-key"));
            EXPECT_FALSE(seen[0].has_header("anthropic-version"));
        }
    }
}

TEST_F(AiClient, RefusalsComeBeforeAnyTraffic) {
    FakeService service;
    // A name that is pinned to this machine but is not loopback by the rule.
    ai::AgentOptions o;
    o.resolve = {"api.test:" + std::to_string(service.port()) + ":127.0.0.1"};
    ai::set_agent_options(o);
    const std::string other_http = "http://api.test:" + std::to_string(service.port());
    struct Case {
        const char* name;
        std::function<void(AiRequest&)> change;
        AiErrorKind kind;
    };
    const Case cases[] = {
        {"picture to a model without vision", [](AiRequest& r) { r.model = "deepseek-chat"; r.image_png = kPng; },
         AiErrorKind::NoVision},
        {"key over plain http to another machine", [&](AiRequest& r) { r.base_url = other_http + "/v1"; },
         AiErrorKind::Insecure},
        {"user information over plain http", [&](AiRequest& r) {
             r.base_url = "http://user:secret@api.test:" + std::to_string(service.port()) + "/v1";
             r.api_key.reset();
             r.provider = AiProvider::OllamaLocal;
         }, AiErrorKind::UserInfo},
        {"key and user information over plain http", [&](AiRequest& r) {
             r.base_url = "http://user:secret@api.test:" + std::to_string(service.port()) + "/v1";
         }, AiErrorKind::Insecure},
        {"https address the HTTP library cannot read", [](AiRequest& r) { r.base_url = "https://[::1/v1"; },
         AiErrorKind::BadAddress},
        {"https address with a space in its host", [](AiRequest& r) { r.base_url = "https://api .test/v1"; },
         AiErrorKind::BadAddress},
        {"blank key to another machine", [&](AiRequest& r) { r.base_url = other_http + "/v1"; r.api_key = "   "; },
         AiErrorKind::NoKey},
        {"no key, https elsewhere", [](AiRequest& r) { r.base_url = "https://api.test/v1"; r.api_key.reset(); },
         AiErrorKind::NoKey},
        {"empty address", [](AiRequest& r) { r.base_url = "  /  "; }, AiErrorKind::Model},
        {"key with CR LF", [](AiRequest& r) { r.api_key = "sk-abc\r\nX-Injected: 1"; }, AiErrorKind::KeyUnsendable},
        {"key with a space inside", [](AiRequest& r) { r.api_key = "sk abc"; }, AiErrorKind::KeyUnsendable},
        {"key with a letter outside ASCII", [](AiRequest& r) { r.api_key = "sk-\u00e9t\u00e9"; },
         AiErrorKind::KeyUnsendable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiRequest r = request_to(service.base());
        c.change(r);
        const auto answer = ai::send(r);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, c.kind) << answer.error().debug_fmt();
        if (c.kind == AiErrorKind::KeyUnsendable) {
            EXPECT_EQ(answer.error().fmt().find("abc"), std::string::npos);
        }
    }
    EXPECT_TRUE(service.seen().empty());
    // The same model without a picture, and keyless Ollama on this machine, are sent.
    AiRequest text_only = request_to(service.base());
    text_only.model = "deepseek-chat";
    EXPECT_TRUE(ai::send(text_only));
    AiRequest keyless = request_to(service.base(), AiProvider::OllamaLocal);
    keyless.api_key.reset();
    EXPECT_TRUE(ai::send(keyless));
    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].has_header("Authorization"));
}

TEST_F(AiClient, A400IsRetriedOnceAndTheFieldIsRemembered) {
    FakeService service;
    service.set_responder([](const std::string& body) {
        if (body.find("\"max_tokens\"") != std::string::npos)
            return Reply{400, R"({"error":{"message":"Unsupported parameter: 'max_tokens'"}})"};
        return Reply{};
    });
    AiRequest r = request_to(service.base());
    r.image_png = kPng;
    ASSERT_TRUE(ai::send(r));
    auto seen = service.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].body.find("\"max_completion_tokens\":8192"), std::string::npos);
    // Same messages and picture text in both attempts.
    EXPECT_EQ(seen[0].body.substr(seen[0].body.find("\"messages\"")), seen[1].body.substr(seen[1].body.find("\"messages\"")));
    EXPECT_EQ(ai::remembered_token_field(service.base() + "/v1", "gpt-4.1-mini"), ai::TokenField::MaxCompletionTokens);
    ASSERT_TRUE(ai::send(r));
    seen = service.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[2].body.find("\"max_completion_tokens\""), std::string::npos);
}

// The public OpenAI host (a loopback service behind its name, trusted
// through a test CA) is asked with max_completion_tokens from the first
// request on; any other host with max_tokens.
TEST_F(AiClient, ThePublicOpenAiHostGetsMaxCompletionTokensFirst) {
    const std::string public_host = ai::url_host(ORVANTA_AI_DEFAULT_URL);
    ASSERT_FALSE(public_host.empty());
    for (const std::string& host : {public_host, std::string("api.test")}) {
        SCOPED_TRACE(host);
        const auto certs = testsupport::make_test_certificates(host);
        FakeService service(certs);
        const std::string port = std::to_string(service.port());
        ai::AgentOptions o;
        o.ca_file = certs.ca_cert.string();
        o.resolve = {host + ":" + port + ":127.0.0.1"};
        ai::set_agent_options(o);
        const auto answer = ai::send(request_to("https://" + host + ":" + port));
        ASSERT_TRUE(answer) << answer.error().debug_fmt();
        const auto seen = service.seen();
        ASSERT_EQ(seen.size(), 1u);
        const auto body = nlohmann::json::parse(seen[0].body);
        const bool public_one = host == public_host;
        EXPECT_EQ(body.contains("max_completion_tokens"), public_one) << seen[0].body;
        EXPECT_EQ(body.contains("max_tokens"), !public_one) << seen[0].body;
        EXPECT_EQ(body.value(public_one ? "max_completion_tokens" : "max_tokens", 0), 8192);
    }
}

TEST_F(AiClient, ThereIsNeverAThirdAttempt) {
    FakeService service;
    service.set_default(Reply{400, R"({"error":{"message":"max_tokens: maximum exceeded"}})"});
    AiRequest r = request_to(service.base());
    const auto answer = ai::send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), AiError::http(400, "max_tokens: maximum exceeded"));
    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].body.find("\"max_tokens\":4096"), std::string::npos);
    EXPECT_FALSE(ai::remembered_token_field(service.base() + "/v1", "gpt-4.1-mini"));
}

TEST_F(AiClient, AnswersAndFailuresOfTheService) {
    struct Case {
        const char* name;
        Reply reply;
        bool anthropic;
        std::optional<std::string> answer;
        std::optional<AiError> error;
    };
    const Case cases[] = {
        {"think block", Reply{200, R"({"choices":[{"message":{"content":"  <think>plan</think>\n\nHi "}}]})"}, false,
         "Hi ", {}},
        {"think without end", Reply{200, R"({"choices":[{"message":{"content":"<think>plan"}}]})"}, false, {},
         AiError::make(AiErrorKind::Unreadable)},
        {"no choices", Reply{200, R"({"error":"odd"})"}, false, {}, AiError::make(AiErrorKind::Unreadable, "odd")},
        {"content a number", Reply{200, R"({"choices":[{"message":{"content":7}}]})"}, false, {},
         AiError::make(AiErrorKind::Unreadable)},
        {"reasoning only", Reply{200, R"({"choices":[{"message":{"content":[{"type":"reasoning","text":"r"}]}}]})"},
         false, "", {}},
        {"thinking only", Reply{200, R"({"content":[{"type":"thinking","thinking":"t"}]})"}, true, {},
         AiError::make(AiErrorKind::Unreadable)},
        {"not JSON", Reply{200, "hello", "text/plain"}, false, {}, AiError::make(AiErrorKind::Unreadable)},
        {"HTML 500", Reply{500, "<html><body>down</body></html>", "text/html"}, false, {}, AiError::http(500, {})},
        {"401", Reply{401, R"({"error":{"message":"Incorrect API key provided: sk-test-key-0001"}})"}, false, {},
         AiError::make(AiErrorKind::Key, "Incorrect API key provided: \u2022\u2022\u2022")},
        {"429", Reply{429, "slow"}, false, {}, AiError::make(AiErrorKind::Quota, "slow")},
        {"404", Reply{404, ""}, false, {}, AiError::make(AiErrorKind::Model)},
        {"302", redirect(), false, {},
         AiError::http(302, {})},
    };
    FakeService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = service.seen().size();
        service.script(c.reply);
        const auto answer =
            ai::send(request_to(service.base(), c.anthropic ? AiProvider::Anthropic : AiProvider::OpenAi));
        if (c.answer) {
            ASSERT_TRUE(answer) << answer.error().debug_fmt();
            EXPECT_EQ(*answer, *c.answer);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), *c.error) << answer.error().debug_fmt();
        }
        EXPECT_EQ(service.seen().size(), before + 1);  // a 302 is not followed
    }
}

TEST_F(AiClient, TransportFailures) {
    {
        FakeService service;
        Reply cut{200, std::string(1000, 'a')};
        cut.close_mid_body = true;
        service.script(cut);
        const auto answer = ai::send(request_to(service.base()));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, AiErrorKind::Network) << answer.error().debug_fmt();
    }
    {
        FakeService service;
        service.script(Reply{200, "\"\xff\xfe\"", "application/json"});
        const auto answer = ai::send(request_to(service.base()));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), AiError::make(AiErrorKind::Network, "answer is not UTF-8"));
    }
    {
        FakeService service;
        Reply silent;
        silent.silent = true;
        service.script(silent);
        ai::set_agent_options(quick(300));
        const auto t0 = std::chrono::steady_clock::now();
        const auto answer = ai::send(request_to(service.base()));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), AiError::make(AiErrorKind::Timeout));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(service.seen().size(), 1u);  // a time-out is not retried
    }
    {
        // Nothing listens there.
        ai::set_agent_options(quick(2000));
        AiRequest r = request_to("http://127.0.0.1:1");
        const auto answer = ai::send(r);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, AiErrorKind::Network);
        EXPECT_TRUE(answer.error().detail && !answer.error().detail->empty());
    }
}

// A service whose answer carries a header line past the HTTP library's
// limit was reached: its answer cannot be read (not "could not be reached:
// Out of memory"), and the text says which limit it passed.
TEST_F(AiClient, AHeaderLinePastTheLimitIsAnUnreadableAnswer) {
    testsupport::RawListener raw([](int fd) {
        testsupport::read_request_head(fd);
        testsupport::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Padding: " +
                                       std::string(std::size_t{2} << 20, 'a') + "\r\nContent-Length: 2\r\n\r\n{}");
    });
    const auto answer = ai::send(request_to("http://127.0.0.1:" + std::to_string(raw.port())));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, AiErrorKind::Unreadable) << answer.error().debug_fmt();
    const std::string shown = answer.error().fmt();
    EXPECT_EQ(shown.rfind(i18n::tr("ai.error.unreadable") + " (", 0), 0u) << shown;
    EXPECT_NE(shown.find("header line"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("memory"), std::string::npos) << shown;
}

// The HTTP library's other limits on what an answer carries besides its
// body: a head of many short lines past its total, a trailer line past the
// line limit. The service was reached and answered; what it sent cannot be
// taken in, so it is not "could not be reached" (least of all "Out of
// memory").
TEST_F(AiClient, AnAnswerPastTheOtherHeadLimitsIsUnreadableToo) {
    std::string many;
    for (int i = 0; i < 8000; ++i) many += "X-Header-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    const std::string body = "{}";
    struct Case {
        const char* what;
        std::string answer;
    } cases[] = {
        {"a head of 8000 lines, 400 KiB", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + many +
                                              "Content-Length: 2\r\n\r\n" + body},
        {"a trailer line of 2 MiB", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                                    "chunked\r\n\r\n2\r\n" + body + "\r\n0\r\nX-Trailer: " +
                                        std::string(std::size_t{2} << 20, 'a') + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RawListener raw([&](int fd) {
            testsupport::read_request_head(fd);
            testsupport::write_all(fd, c.answer);
        });
        const auto answer = ai::send(request_to("http://127.0.0.1:" + std::to_string(raw.port())));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, AiErrorKind::Unreadable) << answer.error().debug_fmt();
        EXPECT_EQ(answer.error().fmt().find("memory"), std::string::npos) << answer.error().fmt();
    }
}

TEST_F(AiClient, AnswerCapIsTenMebibytesOfDecodedBytes) {
    constexpr std::size_t cap = std::size_t{10} << 20;
    FakeService service;
    service.script(Reply{200, std::string(cap, 'a'), "text/plain"});
    service.script(Reply{200, std::string(cap + 1, 'a'), "text/plain"});
    const auto exact = ai::post_json(service.base() + "/v1/chat/completions", false, std::nullopt, nlohmann::json::object());
    ASSERT_TRUE(exact) << exact.error().debug_fmt();
    EXPECT_EQ(exact->second.size(), cap);
    const auto over = ai::post_json(service.base() + "/v1/chat/completions", false, std::nullopt, nlohmann::json::object());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), AiError::make(AiErrorKind::TooLarge));
}

TEST_F(AiClient, CompressedAnswerInflatingPastTheCapIsRefusedWithBoundedMemory) {
    // 512 MiB of zeros, gzip-compressed to about half a megabyte.
    std::string gz;
    {
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
        std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 16);
        for (int i = 0; i < 512; ++i) {
            z.next_in = zeros.data();
            z.avail_in = static_cast<uInt>(zeros.size());
            const int flush = i == 511 ? Z_FINISH : Z_NO_FLUSH;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                gz.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    ASSERT_LT(gz.size(), std::size_t{2} << 20);
    testsupport::RawListener raw([&](int fd) {
        testsupport::read_request_head(fd);
        testsupport::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                   "Content-Length: " + std::to_string(gz.size()) + "\r\nConnection: close\r\n\r\n");
        testsupport::write_all(fd, gz);
    });
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto answer = ai::get_json("http://127.0.0.1:" + std::to_string(raw.port()) + "/v1/models", false, {});
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), AiError::make(AiErrorKind::TooLarge));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
}

TEST_F(AiClient, TlsWithATestCaAndAPinnedName) {
    const auto certs = testsupport::make_test_certificates("api.test");
    const auto other_ca = testsupport::make_test_certificates("api.test");
    FakeService service(certs);
    const std::string base = "https://api.test:" + std::to_string(service.port());
    ai::AgentOptions o;
    o.ca_file = certs.ca_cert.string();
    o.resolve = {"api.test:" + std::to_string(service.port()) + ":127.0.0.1"};
    ai::set_agent_options(o);
    ASSERT_TRUE(ai::send(request_to(base))) << "trusted CA";
    ASSERT_TRUE(ai::send(request_to(base)));
    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].remote_port, seen[1].remote_port) << "the second request reuses the connection";

    o.ca_file = other_ca.ca_cert.string();
    ai::set_agent_options(o);
    const auto refused = ai::send(request_to(base));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AiErrorKind::Network) << refused.error().debug_fmt();
    EXPECT_EQ(service.seen().size(), 2u);
}

TEST_F(AiClient, LoopbackNeverGoesThroughAProxyOtherHostsDo) {
    std::atomic<int> proxied{0};
    std::string proxy_head;
    std::mutex m;
    testsupport::RawListener proxy([&](int fd) {
        std::string head = testsupport::read_request_head(fd);
        {
            std::lock_guard lock(m);
            proxy_head = head;
        }
        ++proxied;
        testsupport::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                                   "Connection: close\r\n\r\n{\"data\":[]}");
    });
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy"}) setenv(v, proxy_url.c_str(), 1);

    FakeService service;
    const std::string port = std::to_string(service.port());
    for (const std::string& base : {"http://127.0.0.1:" + port, "http://localhost:" + port, "localhost:" + port}) {
        SCOPED_TRACE(base);
        const auto answer = ai::send(request_to(base));
        EXPECT_TRUE(answer) << answer.error().debug_fmt();
    }
    EXPECT_EQ(proxied.load(), 0);
    EXPECT_EQ(service.seen().size(), 3u);
    // Another host honours the environment's proxy.
    const auto listed = ai::get_json("http://models.example.test/v1/models", false, {});
    ASSERT_TRUE(listed) << listed.error().debug_fmt();
    EXPECT_EQ(proxied.load(), 1);
    std::lock_guard lock(m);
    EXPECT_EQ(proxy_head.rfind("GET http://models.example.test/v1/models HTTP/1.1\r\n", 0), 0u) << proxy_head;
}

TEST_F(AiClient, ModelListsAndPictures) {
    FakeService service;
    service.script(Reply{200, R"({"data":[{"id":"b"},{"id":"a"}]})"});
    service.script(Reply{401, R"({"error":{"message":"no"}})"});
    service.script(Reply{200, "not json"});
    const auto list = ai::get_json(service.base() + "/v1/models", true, std::string("sk-ant-000000"));
    ASSERT_TRUE(list);
    EXPECT_EQ(*ai::parse_name_list(*list, "data", "id"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ai::get_json(service.base() + "/v1/models", false, {}).error(), AiError::make(AiErrorKind::Key, "no"));
    EXPECT_EQ(ai::get_json(service.base() + "/api/tags", false, {}).error(), AiError::make(AiErrorKind::Unreadable));
    // User information travels as Basic authentication: held to the key's rule.
    ai::AgentOptions o;
    o.resolve = {"api.test:" + std::to_string(service.port()) + ":127.0.0.1"};
    ai::set_agent_options(o);
    const std::string with_user = "http://user:secret@api.test:" + std::to_string(service.port()) + "/v1/models";
    EXPECT_EQ(ai::get_json(with_user, false, {}).error(), AiError::make(AiErrorKind::UserInfo));
    EXPECT_EQ(ai::get_json("http://api.test:" + std::to_string(service.port()) + "/v1/models", false,
                               std::string("sk-000000000")).error(),
              AiError::make(AiErrorKind::Insecure));
    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].header("x-api-key"), "sk-ant-000000");
    EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(seen[0].has_header("Content-Type"));
    EXPECT_FALSE(seen[1].has_header("Authorization"));

    Image img(3, 2);
    img.pixels[0] = 255;
    img.pixels[3] = 128;
    const auto png = ai::encode_png(img);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
}

TEST_F(AiClient, ConcurrentSendsLearnTheFieldSafely) {
    FakeService service;
    service.set_responder([](const std::string& body) {
        if (body.find("\"max_tokens\"") != std::string::npos)
            return Reply{400, R"({"error":{"message":"max_tokens is not supported, use max_completion_tokens"}})"};
        return Reply{};
    });
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i)
        threads.emplace_back([&, i] {
            AiRequest r = request_to(service.base());
            r.model = i % 2 ? "model-a" : "model-b";
            if (ai::send(r)) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 32);
    EXPECT_EQ(ai::remembered_token_field(service.base() + "/v1", "model-a"), ai::TokenField::MaxCompletionTokens);
    EXPECT_EQ(ai::remembered_token_field(service.base() + "/v1", "model-b"), ai::TokenField::MaxCompletionTokens);
}
