// The AI client's own cost around one request with a 2048 × 1152 screenshot
// PNG against a local service: call → first request byte at the server, last
// answer byte written → send() returned; and whether a second TLS request
// reuses the connection.
//
// build/bench/bench_ai [runs]

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include "ai/ai.h"
#include "bench_timing.h"
#include "support/local_http.h"

namespace {

using bench::clk;

// A screenshot-like picture: flat panels, bars of "text" and a gradient.
Image screenshot(std::uint32_t w, std::uint32_t h) {
    Image img(w, h);
    // A fixed seed gives the same pixels on each start, so the PNG's size and the timings can be
    // compared between runs.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = img.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t v = (x < 300) ? 40 : 235;
            // Rows fall into bands of 18, and the first 11 rows of every second band hold "text":
            // for example y 0 to 10, then 36 to 46, with x from 321 to 1899.
            if ((y / 18) % 2 == 0 && (y % 18) < 11 && x > 320 && x < 1900) {
                seed = seed * 1103515245 + 12345;
                // The unsigned product wraps modulo 2^32 by design. The test uses bits from 16 up
                // because the low bits of such a generator repeat quickly; about a third of the
                // pixels turn dark.
                if ((seed >> 16) % 3 == 0) v = 30;
            }
            row[x * 4 + 0] = v;
            row[x * 4 + 1] = static_cast<std::uint8_t>(v ^ (y * 255 / h));
            row[x * 4 + 2] = static_cast<std::uint8_t>(x * 255 / w);
            row[x * 4 + 3] = 255;
        }
    }
    return img;
}

// Shared by the listener's handler and main. The mutex guards the count and both time points, and
// the count tells main which run the times belong to.
struct Timings {
    std::mutex m;
    std::condition_variable cv;
    int served = 0;
    clk::time_point first_byte, last_written;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Encoded once, ahead of the loop, so the cost of making the PNG is in none of the timings.
    auto png = ai::encode_png(screenshot(2048, 1152));
    if (!png) return 1;
    std::printf("picture: 2048 x 1152, PNG %zu bytes\n", png->size());

    Timings t;
    const std::string answer = R"({"choices":[{"message":{"content":"A window with a list."}}]})";
    // The handler holds t and answer by reference. Both are declared before the server and so are
    // destroyed after it.
    testsupport::RawListener server([&](int fd) {
        // Polling waits for the first byte without consuming it, so the time below is the arrival
        // and not the end of reading the head.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 5000);
        const auto first = clk::now();
        std::string got = testsupport::read_request_head(fd, 5000);
        const auto head_end = got.find("\r\n\r\n");
        std::size_t length = 0;
        // The header's name, colon and space take 16 characters, and stoul stops at the line's
        // end. Without the header, length stays 0 and no body is awaited.
        if (const auto cl = got.find("Content-Length: "); cl != std::string::npos) length = std::stoul(got.substr(cl + 16));
        // The read of the head may already have brought part of the body: 700 bytes with the blank
        // line found at 496 leave 200 bytes of body.
        std::size_t have = head_end == std::string::npos ? 0 : got.size() - head_end - 4;
        char buf[65536];
        while (have < length) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        // Connection: close keeps the client from reusing the connection, so each run's time to
        // the first byte includes connecting.
        testsupport::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                   "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer);
        // Taken before the lock, so that waiting for the mutex does not count as part of the
        // answer.
        const auto last = clk::now();
        std::lock_guard lock(t.m);
        t.first_byte = first;
        t.last_written = last;
        ++t.served;
        t.cv.notify_all();
    });

    AiRequest r;
    r.base_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";
    r.model = "gpt-4.1-mini";
    r.prompt = "Describe the image.";
    r.api_key = "sk-bench-000000000";
    r.image_png = *png;
    std::vector<double> to_first, to_return;
    for (int i = 0; i < runs; ++i) {
        const auto call = clk::now();
        const auto a = ai::send(r);
        const auto ret = clk::now();
        if (!a) {
            std::printf("failed: %s\n", a.error().debug_fmt().c_str());
            return 1;
        }
        // The server notes its times just after its write; wait for this run's.
        std::unique_lock lock(t.m);
        // Run 0 waits for a count of 1. The predicate also covers a handler that finished before
        // this wait began, and spurious wake-ups.
        t.cv.wait(lock, [&] { return t.served == i + 1; });
        to_first.push_back(std::chrono::duration<double, std::milli>(t.first_byte - call).count());
        to_return.push_back(std::chrono::duration<double, std::milli>(ret - t.last_written).count());
    }
    std::printf("call -> first byte at the server: median %.2f ms, max %.2f ms\n", bench::median(to_first),
                *std::max_element(to_first.begin(), to_first.end()));
    std::printf("last answer byte -> return: median %.2f ms, max %.2f ms\n", bench::median(to_return),
                *std::max_element(to_return.begin(), to_return.end()));

    // TLS: the second request goes over the first one's connection.
    const auto certs = testsupport::make_test_certificates("api.test");
    testsupport::LocalHttp tls(certs);
    std::mutex pm;
    std::vector<int> ports;
    tls.server().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(pm);
        // The client's source port identifies its connection: two requests with the same port came
        // over the same one.
        ports.push_back(req.remote_port);
        res.set_content(answer, "application/json");
    });
    tls.start();
    ai::AgentOptions o;
    o.ca_file = certs.ca_cert.string();
    // An entry in curl's host:port:address form sends api.test to this machine while the
    // certificate is still checked against that name.
    o.resolve = {"api.test:" + std::to_string(tls.port()) + ":127.0.0.1"};
    ai::set_agent_options(o);
    r.base_url = "https://api.test:" + std::to_string(tls.port()) + "/v1";
    double first_ms = 0, second_ms = 0;
    // The same request goes out twice. The first pays for connecting and the TLS handshake, which
    // the second is spared if the connection was kept.
    for (double* ms : {&first_ms, &second_ms}) {
        const auto a = clk::now();
        if (!ai::send(r)) return 1;
        *ms = bench::ms_since(a);
    }
    std::printf("TLS: first request %.2f ms, second %.2f ms, same connection: %s\n", first_ms, second_ms,
                ports.size() == 2 && ports[0] == ports[1] ? "yes" : "no");
    // _Exit does not flush stdio, so the printed results could be lost without this.
    std::fflush(stdout);
    std::_Exit(0);  // the local servers' threads are not wound down
}
