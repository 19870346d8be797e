// The shared HTTP plumbing against local servers: the answer cap, no
// redirect followed, only http(s), an abort from another thread, and loopback
// requests past the proxy.

#include <gtest/gtest.h>
#include <zlib.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "net/address.h"
#include "net/http.h"
#include "support/child_case.h"
#include "support/local_http.h"
#include "support/settings_env.h"

namespace {

using testsupport::LocalHttp;
using testsupport::RawListener;

// Packs the text in one deflate call. That works because the buffer is sized from deflateBound, so
// Z_FINISH can write the whole stream without a second round. The buffer is then cut to total_out,
// as the bound is larger than what gets written.
std::string gzip(const std::string& plain) {
    z_stream z{};
    // A window argument of 31 is 15 for a 32 KiB window plus 16, which makes zlib write a gzip
    // header and trailer instead of its own. The answer below is labelled "Content-Encoding:
    // gzip", so the wrapper has to match.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Http, AnswerCapCountsDecodedBytesAndFailsDistinctly) {
    // The cap is inclusive: 999 and 1000 bytes pass, and 1001 is the first size refused.
    const std::size_t cap = 1000;
    LocalHttp http;
    http.server().Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "text/plain");
    });
    http.server().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        // Four parts of 300 bytes come without a Content-Length, so the cap can trip only while
        // bytes arrive: 900 still fit after the third part, and the fourth would make 1200.
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            std::string part(300, 'b');
            for (int i = 0; i < 4; ++i) sink.write(part.data(), part.size());
            sink.done();
            return true;
        });
    });
    http.start();

    struct Case {
        std::string path;
        net::Failure failure;
    } cases[] = {
        {"/size/999", net::Failure::None},
        {"/size/1000", net::Failure::None},
        {"/size/1001", net::Failure::TooLarge},
        {"/chunked", net::Failure::TooLarge},  // 1200 bytes, no length given
    };
    for (const Case& c : cases) {
        net::Request r;
        r.url = http.base() + c.path;
        r.max_body = cap;
        net::Outcome o = net::perform(r);
        EXPECT_EQ(o.failure, c.failure) << c.path << ": " << o.error_text;
        // substr(6) drops "/size/" and leaves the number, so a case expected to succeed must use
        // that path form. A refused answer must carry an error text as well as its failure kind.
        if (c.failure == net::Failure::None) EXPECT_EQ(o.body.size(), std::stoul(c.path.substr(6)));
        else EXPECT_FALSE(o.error_text.empty());
    }

    // 20 000 bytes packed into a few dozen: the cap applies to what is unpacked.
    const std::string packed = gzip(std::string(20000, 'z'));
    // If the packed form were itself over the cap, the check below would pass without any
    // unpacking being counted.
    ASSERT_LT(packed.size(), cap);
    RawListener raw([&](int fd) {
        testsupport::read_request_head(fd);
        // Content-Length states the packed size, which is under the cap, so neither the header nor
        // the bytes on the wire can give the refusal. Only the 20000 unpacked bytes can.
        testsupport::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                       std::to_string(packed.size()) + "\r\nConnection: close\r\n\r\n" + packed);
    });
    net::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(raw.port()) + "/";
    r.max_body = cap;
    // An Exchange is used here rather than net::perform because its curl handle is reachable
    // before the transfer starts. Setting the accepted encoding on it makes libcurl unpack the
    // answer.
    net::Exchange ex(r);
    curl_easy_setopt(ex.handle(), CURLOPT_ACCEPT_ENCODING, "gzip");
    EXPECT_EQ(ex.perform().failure, net::Failure::TooLarge);
}

// A head line past libcurl's limit (which libcurl 7 reports as running out
// of memory) fails as such, the status line's too, whether or not the
// caller looks at the status first; a long line within the limit is read.
TEST(Http, AHeadLinePastTheLimitFailsAsSuch) {
    // 2 MiB is far beyond the 102400 byte limit named in the expected error text, while the 90 KiB
    // case is 92160 bytes of padding and stays under it with its header name included.
    const std::string huge(std::size_t{2} << 20, 'a');
    struct Case {
        const char* what;
        std::string answer;
        net::Failure failure;
    } cases[] = {
        {"a header line of 2 MiB", "HTTP/1.1 200 OK\r\nX-Padding: " + huge + "\r\nContent-Length: 2\r\n\r\n{}",
         net::Failure::HeaderTooLarge},
        {"a status line of 2 MiB", "HTTP/1.1 200 " + huge + "\r\nContent-Length: 2\r\n\r\n{}",
         net::Failure::HeaderTooLarge},
        {"a header line of 90 KiB", "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(90 << 10, 'a') +
                                        "\r\nContent-Length: 2\r\n\r\n{}",
         net::Failure::None},
    };
    for (const Case& c : cases) {
        // One listener serves both rounds of the inner loop, and its handler holds the case by
        // reference, so it lives exactly as long as one pass over that case.
        RawListener raw([&](int fd) {
            testsupport::read_request_head(fd);
            testsupport::write_all(fd, c.answer);
        });
        for (bool looks_at_status : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (looks_at_status ? ", status looked at" : ""));
            net::Request r;
            r.url = "http://127.0.0.1:" + std::to_string(raw.port()) + "/";
            // The callback accepts every status, so the body is still read and both rounds must
            // end the same. What differs is only that the status is asked for before the transfer
            // is over.
            if (looks_at_status) r.want_body = [](long) { return true; };
            const net::Outcome o = net::perform(r);
            EXPECT_EQ(o.failure, c.failure) << o.error_text;
            if (c.failure == net::Failure::None) {
                EXPECT_EQ(o.body, "{}");
            } else {
                EXPECT_EQ(o.error_text, "a header line of the answer is longer than 102400 bytes");
            }
        }
    }
}

// A real shortage of memory, before any answer came, stays what libcurl
// says it is. libcurl's allocations are made to fail from the request on,
// in a process of its own: they are process-wide.
TEST(Http, ARealShortageOfMemoryIsNotTakenForALongHeadLine) {
    testsupport::in_own_process([] {
        // Static because the allocator callbacks are plain C function pointers: a lambda that
        // captures cannot become one, but it may use a static variable.
        static std::atomic<bool> fail{false};
        // libcurl takes these callbacks only on its first initialisation in a process, so this
        // must come before any other use of it. The free function stays the real one, so that
        // memory handed out before the switch can still be released.
        ASSERT_EQ(curl_global_init_mem(
                      CURL_GLOBAL_DEFAULT, [](std::size_t n) -> void* { return fail ? nullptr : std::malloc(n); },
                      std::free, [](void* p, std::size_t n) -> void* { return fail ? nullptr : std::realloc(p, n); },
                      [](const char* t) -> char* { return fail ? nullptr : ::strdup(t); },
                      [](std::size_t n, std::size_t size) -> void* { return fail ? nullptr : std::calloc(n, size); }),
                  CURLE_OK);
        // The listener would give a good answer, so a failed exchange can only come from the
        // allocator.
        RawListener raw([](int fd) {
            testsupport::read_request_head(fd);
            testsupport::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        });
        net::Request r;
        r.url = "http://127.0.0.1:" + std::to_string(raw.port()) + "/";
        // The exchange is built while memory is still to be had. Switching the failure on earlier
        // would hit its setup instead of the request.
        net::Exchange ex(r);
        fail = true;
        const net::Outcome o = ex.perform();
        // Switched off before the exchange is torn down at the end of the scope, so that only
        // perform() runs short.
        fail = false;
        EXPECT_EQ(o.failure, net::Failure::Transport) << o.error_text;
        EXPECT_EQ(o.code, CURLE_OUT_OF_MEMORY) << o.error_text;
    });
}

TEST(Http, RedirectIsAnAnswerAndOnlyHttpIsSpoken) {
    LocalHttp http;
    http.server().Get("/from", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/to");
    });
    http.server().Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    http.start();

    net::Request r;
    r.url = http.base() + "/from";
    net::Outcome o = net::perform(r);
    EXPECT_EQ(o.failure, net::Failure::None);
    EXPECT_EQ(o.status, 302);
    // A single recorded request shows that the 302 came back as the answer itself and that /to was
    // never fetched.
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_EQ(http.requests()[0].line, "GET /from HTTP/1.1");

    const std::string at = "127.0.0.1:" + std::to_string(http.port());
    // The first three addresses point at the port of the running server, so a refused connection
    // cannot explain the failure. The exact curl code shows that the scheme was turned down.
    for (const std::string& url : {"ftp://" + at + "/x", "gopher://" + at + "/x", "dict://" + at + "/x",
                                   std::string("file:///etc/passwd")}) {
        net::Request other;
        other.url = url;
        net::Outcome failed = net::perform(other);
        EXPECT_EQ(failed.failure, net::Failure::Transport) << url;
        EXPECT_EQ(failed.code, CURLE_UNSUPPORTED_PROTOCOL) << url;
        EXPECT_TRUE(failed.body.empty()) << url;
    }
    EXPECT_EQ(http.requests().size(), 1u);

    // An address longer than libcurl takes says so, not "No URL set".
    net::Request huge;
    huge.url = http.base() + "/" + std::string(10 << 20, 'a');
    net::Outcome refused = net::perform(huge);
    EXPECT_EQ(refused.failure, net::Failure::Transport);
    // The length in the message is that of the whole address: the base, the slash and 10 MiB of
    // path.
    EXPECT_EQ(refused.error_text, "address not taken (" + std::to_string(huge.url.size()) + " bytes long)");
    EXPECT_EQ(http.requests().size(), 1u);
}

TEST(Http, PostSendsTheCallersHeadersAndBody) {
    LocalHttp http;
    std::string got_body;
    http.server().Post("/p", [&](const httplib::Request& req, httplib::Response& res) {
        // Written on a server thread and read after perform() returns. The answer is sent only
        // after this handler has finished, so the body is complete by then.
        got_body = req.body;
        res.set_content("done", "text/plain");
    });
    http.start();
    net::Request r;
    r.method = net::Method::Post;
    r.url = http.base() + "/p";
    r.body = std::string(2 << 20, 'q');  // large enough that libcurl would wait for "100 Continue"
    r.headers = {"Content-Type: application/json", "Authorization: Bearer t0ken"};
    net::Outcome o = net::perform(r);
    EXPECT_EQ(o.failure, net::Failure::None) << o.error_text;
    EXPECT_EQ(o.body, "done");
    EXPECT_EQ(got_body.size(), r.body.size());
    ASSERT_EQ(http.requests().size(), 1u);
    auto headers = http.requests()[0].headers;
    auto has = [&](const std::string& k, const std::string& v) {
        for (auto& [hk, hv] : headers)
            if (hk == k && hv == v) return true;
        return false;
    };
    EXPECT_TRUE(has("Content-Type", "application/json"));
    EXPECT_TRUE(has("Authorization", "Bearer t0ken"));
    // With "Expect: 100-continue" in the request, libcurl would hold the body back until the
    // server agreed or a wait ran out.
    for (auto& [k, v] : headers) EXPECT_NE(k, "Expect");
}

TEST(Http, DeclinedBodyIsNotWaitedFor) {
    // The headers promise a large body that never comes.
    std::atomic<bool> done{false};
    // The handler keeps the connection open until the test sets done. If it closed early, the
    // exchange could end because of the close rather than because the body was declined.
    RawListener raw([&](int fd) {
        testsupport::read_request_head(fd);
        // The interim 100 comes first, so the status reported must be that of the second head. The
        // promised 50000 bytes also exceed max_body, yet a declined body must not count as too
        // large.
        testsupport::write_all(fd, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 50000\r\n\r\nnn");
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    net::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(raw.port()) + "/gone";
    r.max_body = 100;
    // Waiting for the missing bytes would run into this limit and end as a failure, not as None.
    r.total_timeout = std::chrono::seconds(30);
    r.want_body = [](long status) { return status != 404; };
    net::Outcome o = net::perform(r);
    done = true;
    EXPECT_EQ(o.failure, net::Failure::None) << o.error_text;
    EXPECT_EQ(o.status, 404);
    EXPECT_TRUE(o.body_skipped);
    // The two body bytes that did arrive with the head are dropped as well.
    EXPECT_TRUE(o.body.empty());
}

// Stop pressed while the service is still thinking: the exchange ends at once
// and its connection is closed, so the service sees the request given up
// well within a second of the stop, not at libcurl's next idle tick; a signal
// already set ends the exchange before anything is sent.
TEST(Http, AbortEndsTheExchangeAndClosesItsConnection) {
    using Clock = std::chrono::steady_clock;
    // A promise can be fulfilled only once, so the handler must run for one connection only. The
    // second perform() below must therefore never connect.
    std::promise<void> request_seen;
    std::promise<std::optional<Clock::time_point>> client_closed;
    RawListener raw([&](int fd) {
        testsupport::read_request_head(fd);
        request_seen.set_value();
        char byte = 0;
        pollfd p{fd, POLLIN, 0};
        // Polling in slices of 5 ms lets the handler notice the listener stopping, and dates the
        // close to within a few milliseconds. A read of 0 bytes means the client closed. Anything
        // else is reported as no time at all.
        while (!raw.stopping())
            if (poll(&p, 1, 5) > 0) {
                client_closed.set_value(read(fd, &byte, 1) == 0 ? std::optional(Clock::now()) : std::nullopt);
                return;
            }
    });
    auto abort = std::make_shared<net::AbortSignal>();
    net::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(raw.port()) + "/slow";
    r.total_timeout = std::chrono::seconds(120);
    r.abort = abort;
    Clock::time_point raised;
    std::thread stopper([&] {
        request_seen.get_future().wait();
        // Past libcurl's first short timers, when it looks at an idle
        // transfer only once a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        raised = Clock::now();
        abort->raise();
    });
    net::Outcome o = net::perform(r);
    // raised is a plain variable written by the stopper thread. Joining first is what makes
    // reading it below sound.
    stopper.join();
    EXPECT_EQ(o.failure, net::Failure::Aborted) << o.error_text;
    EXPECT_EQ(o.status, 0);
    const std::optional<Clock::time_point> closed = client_closed.get_future().get();
    ASSERT_TRUE(closed) << "the service still holds the connection";
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(*closed - raised);
    // Half a second lies clearly below libcurl's one second tick, so a stop noticed only at that
    // tick would usually fail here.
    EXPECT_LT(late.count(), 500) << "the stop reached the connection " << late.count() << " ms late";

    net::Outcome early = net::perform(r);  // the signal stays raised
    EXPECT_EQ(early.failure, net::Failure::Aborted) << early.error_text;
    // Still one connection, the one from the first exchange: the second ended before it reached
    // the listener.
    EXPECT_EQ(raw.accepted(), 1);
}

TEST(Http, LoopbackGoesPastTheEnvironmentsProxy) {
    LocalHttp http, http6;
    // Both servers answer "direct" on every path and the proxy answers "proxied", so the body
    // alone tells which way a request went.
    for (LocalHttp* h : {&http, &http6})
        h->server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("direct", "text/plain");
        });
    http.start();
    http6.start("::1");
    // The proxy's handler runs on another thread than the test, so the list it fills is locked on
    // both sides.
    std::mutex mutex;
    std::vector<std::string> proxied;
    RawListener proxy([&](int fd) {
        std::string head = testsupport::read_request_head(fd);
        {
            std::lock_guard lock(mutex);
            proxied.push_back(head.substr(0, head.find("\r\n")));
        }
        testsupport::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
    });
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnv env_http("http_proxy", proxy_url.c_str());
    ScopedEnv env_no("no_proxy", "");
    const std::string port = std::to_string(http.port());
    const std::string port6 = std::to_string(http6.port());

    struct Case {
        std::string url;
        std::vector<std::string> resolve;
        std::string body;
    } cases[] = {
        {"http://127.0.0.1:" + port + "/", {}, "direct"},
        {"http://127.8.9.10:" + port + "/", {"127.8.9.10:" + port + ":127.0.0.1"}, "direct"},
        {"http://localhost:" + port + "/", {"localhost:" + port + ":127.0.0.1"}, "direct"},
        {"http://LocalHost:" + port + "/", {"localhost:" + port + ":127.0.0.1"}, "direct"},
        {"http://pinned.test:" + port + "/", {"pinned.test:" + port + ":127.0.0.1"}, "direct"},
        // Every loopback form the key rule lets a key travel to in clear text.
        {"http://localhost:" + port + "/v1", {}, "direct"},
        {"HTTP://LOCALHOST:" + port + "/v1", {}, "direct"},
        {"http://api.localhost:" + port + "/v1", {}, "direct"},
        {"http://127.3.2.1:" + port + "/v1", {"127.3.2.1:" + port + ":127.0.0.1"}, "direct"},
        {"http://[::1]:" + port6 + "/v1", {}, "direct"},
        {"http://[0:0:0:0:0:0:0:1]:" + port6 + "/", {}, "direct"},
        {"localhost:" + port + "/v1", {}, "direct"},
        {"http://user@localhost:" + port + "/v1", {}, "direct"},
        {"http://a:b@127.0.0.1:" + port + "/v1", {}, "direct"},
        {"http://localhost:" + port + "#@192.0.2.7/v1", {}, "direct"},
        {"http://localhost:" + port + "?@192.0.2.7/v1", {}, "direct"},
        {"http://192.0.2.7%2f@localhost:" + port + "/v1", {}, "direct"},
        // Any other host keeps the environment's proxy (which is local here).
        {"http://elsewhere.invalid/", {}, "proxied"},
    };
    for (const Case& c : cases) {
        net::Request r;
        r.url = c.url;
        r.resolve = c.resolve;
        net::Outcome o = net::perform(r);
        EXPECT_EQ(o.failure, net::Failure::None) << c.url << ": " << o.error_text;
        EXPECT_EQ(o.body, c.body) << c.url;
    }
    std::lock_guard lock(mutex);
    // One entry for the whole table: no loopback case touched the proxy, not even one that was
    // then answered some other way.
    ASSERT_EQ(proxied.size(), 1u);
    // A client sends the full address in the request line only when it speaks to a proxy. A direct
    // request would read "GET / HTTP/1.1".
    EXPECT_EQ(proxied[0], "GET http://elsewhere.invalid/ HTTP/1.1");
}

TEST(Http, LoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true}, {"LOCALHOST", true}, {"127.0.0.1", true}, {"127.255.3.4", true},
        {"[::1]", true},     {"::1", true},       {"128.0.0.1", false}, {"127.0.0", false},
        {"127.0.0.256", false}, {"localhost.evil.test", false}, {"127.0.0.1.evil.test", false},
        {"[::2]", false},    {"", false},         {"example.test", false},
        // The names the key rule counts as this machine, and its refusals.
        {"api.localhost", true}, {"0:0:0:0:0:0:0:1", true}, {"[0:0:0:0:0:0:0:1]", true},
        {"localhost.", false}, {"127.0.0.01", false}, {"::ffff:127.0.0.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(net::is_loopback(c.host), c.loopback) << c.host;
    // parse_url writes the short form 127.1 out in full. is_loopback does not accept shortened
    // addresses such as "127.0.0", so a host should go through parse_url before it is judged.
    EXPECT_EQ(net::parse_url("http://127.1:80/x").host, "127.0.0.1");
    EXPECT_EQ(net::parse_url("https://[::1]:8443/").host, "[::1]");
    EXPECT_EQ(net::parse_url("https://user@localhost/").host, "localhost");
    // Without a scheme, the part before the colon must be read as the host and not as a scheme
    // named "localhost".
    EXPECT_EQ(net::parse_url("localhost:11434/v1/chat/completions").host, "localhost");
}

}  // namespace
