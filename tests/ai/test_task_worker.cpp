// The AI request worker against the local service: the picture's size
// limit, what reaches the service, the one answer posted, and a failing
// keyring reported as such when a key is needed, and a stopped request
// whose exchange is closed before the next one begins.

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image_resize.h>

#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "ai/fake_service.h"
#include "ai/task_job.h"
#include "ai/tasks.h"
#include "output/image_codec.h"
#include "support/local_http.h"

namespace {

TEST(TaskWorker, SentSizes) {
    struct Row {
        std::uint32_t w, h, sent_w, sent_h;
    };
    for (const Row& r : {Row{4096, 1000, 2048, 500}, Row{3000, 3000, 2048, 2048}, Row{1, 5000, 1, 2048},
                         Row{2048, 2048, 2048, 2048}, Row{2049, 3, 2048, 3}, Row{640, 480, 640, 480}}) {
        SCOPED_TRACE(testing::Message() << r.w << " x " << r.h);
        EXPECT_EQ(ai::sent_size(r.w, r.h), std::make_pair(r.sent_w, r.sent_h));
    }
    // A flat colour stays that colour through the triangle filter.
    Image flat(4096, 1000);
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4)
        flat.pixels[i] = 200, flat.pixels[i + 1] = 10, flat.pixels[i + 2] = 90, flat.pixels[i + 3] = 255;
    const SharedImage small = ai::scale_for_sending(share(std::move(flat)));
    ASSERT_EQ(small->width, 2048u);
    ASSERT_EQ(small->height, 500u);
    EXPECT_EQ(small->pixels[4 * 1234 + 0], 200);
    EXPECT_EQ(small->pixels[4 * 1234 + 2], 90);
    EXPECT_EQ(small->pixels[4 * 1234 + 3], 255);
}

// The scaled picture against the toolkit's resampler, an independent
// triangle filter that weighs colours by alpha the same way: every channel
// within one level, on noise with transparent pixels, odd sizes and a
// picture whose reduction differs between the axes' rounding.
TEST(TaskWorker, ScaledLikeAnIndependentTriangleFilter) {
    std::mt19937 rng(11);
    struct Size {
        std::uint32_t w, h;
    };
    for (const Size& sz : {Size{3840, 2160}, Size{4097, 999}, Size{2049, 3}, Size{5, 4100}}) {
        SCOPED_TRACE(testing::Message() << sz.w << " x " << sz.h);
        Image noise(sz.w, sz.h);
        for (std::size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = std::uint8_t(rng());
        for (std::size_t i = 3; i < noise.pixels.size(); i += 4 * 7) noise.pixels[i] = 0;
        for (std::size_t i = 4 * 5 + 3; i < noise.pixels.size(); i += 4 * 11) noise.pixels[i] = 255;
        const SharedImage small = ai::scale_for_sending(share(noise));
        const auto [w, h] = ai::sent_size(sz.w, sz.h);
        ASSERT_EQ(small->width, w);
        ASSERT_EQ(small->height, h);
        Image expected(w, h);
        stbir_resize_uint8_generic(noise.pixels.data(), int(sz.w), int(sz.h), int(sz.w * 4), expected.pixels.data(),
                                   int(w), int(h), int(w * 4), 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                                   STBIR_COLORSPACE_LINEAR, nullptr);
        int worst = 0;
        for (std::size_t i = 0; i < expected.pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(expected.pixels[i]) - int(small->pixels[i])));
        EXPECT_LE(worst, 1);
    }
    // Under fully transparent pixels the colours are their plain mean.
    Image clear(4096, 8);
    for (std::size_t i = 0; i < clear.pixels.size(); i += 4) clear.pixels[i] = (i / 4) % 2 ? 200 : 100;
    const SharedImage halved = ai::scale_for_sending(share(std::move(clear)));
    EXPECT_EQ(halved->pixels[4 * 9 + 0], 150);
    EXPECT_EQ(halved->pixels[4 * 9 + 3], 0);
}

struct Posted {
    std::uint64_t doc_id = 0, request_id = 0;
    bool failed = false;
    std::string text;
};

// The answers of the jobs collected into it.
struct AnswerBox {
    std::mutex mutex;
    std::vector<AiAnswer> got;  // guarded by mutex
};

// Has `job` answer into `box`.
std::shared_ptr<AnswerBox> collect(AiJob& job, std::shared_ptr<AnswerBox> box = std::make_shared<AnswerBox>()) {
    job.answer = [box](AiAnswer a) {
        std::lock_guard lock(box->mutex);
        box->got.push_back(std::move(a));
    };
    return box;
}

std::vector<Posted> answers(AnswerBox& box) {
    std::vector<Posted> out;
    std::lock_guard lock(box.mutex);
    for (const AiAnswer& p : std::exchange(box.got, {})) out.push_back({p.editor_id, p.request_id, p.failed, p.text});
    return out;
}

AiJob job_for(const std::string& base_url, AiProvider provider, ai::KeyLookup key) {
    AiJob job;
    job.base_url = base_url;
    job.model = "vision-1";
    job.history = {{"Extract the text", AiRole::User}, {"Invoice 42", AiRole::Assistant}};
    job.prompt = "And the total?";
    job.doc.image = share(Image(4096, 1000));
    job.transport = ai::make_transport();
    job.doc_id = 7;
    job.request_id = 3;
    job.max_tokens = 1234;
    job.provider = provider;
    job.keys = [key](AiProvider) { return key; };
    return job;
}

TEST(TaskWorker, SendsTheScaledPictureAndPostsOneAnswer) {
    aitest::FakeService service;
    service.script(aitest::Reply(200, R"({"choices":[{"message":{"content":"The total is 12."}}]})"));
    AiJob job = job_for(service.base() + "/v1", AiProvider::Custom, std::optional<std::string>{});
    auto box = collect(job);
    ai::task_worker(std::move(job));

    const std::vector<Posted> posted = answers(*box);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].doc_id, 7u);
    EXPECT_EQ(posted[0].request_id, 3u);
    EXPECT_FALSE(posted[0].failed);
    EXPECT_EQ(posted[0].text, "The total is 12.");

    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_header("Authorization"));
    const nlohmann::json body = nlohmann::json::parse(seen[0].body);
    EXPECT_EQ(body["max_tokens"], 1234);
    const auto& messages = body["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2]["content"], "And the total?");
    const std::string url = messages[0]["content"][1]["image_url"]["url"];
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    gsize n = 0;
    guchar* bytes = g_base64_decode(url.c_str() + prefix.size(), &n);
    const auto picture = output::decode_image(std::span<const std::uint8_t>(bytes, n));
    g_free(bytes);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture->width, 2048u);
    EXPECT_EQ(picture->height, 500u);
}

// A locked keyring is not a missing key: the entry fails with its text, and
// nothing is sent. Without a need for a key the request goes on.
TEST(TaskWorker, KeyringFailure) {
    struct Row {
        const char* name;
        bool loopback;
        AiProvider provider;
        ai::KeyLookup key;
        bool failed;
        std::string text;  // empty: the service's answer "ok"
        std::size_t sent;
    };
    const ai::KeyringError locked{"Cannot unlock: dismissed"};
    const std::vector<Row> rows = {
        {"locked, key needed", false, AiProvider::OpenAi, locked, true,
         "The system keyring is unavailable: Cannot unlock: dismissed", 0},
        {"locked, loopback needs none", true, AiProvider::Custom, locked, false, "ok", 1},
        {"no key where one is needed", false, AiProvider::OpenAi, std::optional<std::string>{}, true,
         AiError::make(AiErrorKind::NoKey).fmt(), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        aitest::FakeService service;
        // The https address is never reached: both rows for it fail before any traffic.
        AiJob job = job_for(r.loopback ? service.base() + "/v1" : "https://ai.invalid/v1", r.provider, r.key);
        auto box = collect(job);
        ai::task_worker(std::move(job));
        const std::vector<Posted> posted = answers(*box);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].failed, r.failed);
        EXPECT_EQ(posted[0].text, r.text);
        EXPECT_EQ(service.seen().size(), r.sent);
    }
}

// Stop during an exchange the service holds: the service sees the
// connection closed long before the 120 s limit, and a request sent right
// after the Stop reaches it only once that connection is gone. The stopped
// request answers Stopped (dropped by the editor), the next one its answer.
TEST(TaskWorker, StopClosesTheExchangeAndTheNextRequestWaitsForIt) {
    ai::set_agent_options({});  // 120 s for the whole exchange, as in the program
    std::jthread first_thread, second_thread;  // joined after the service below has gone
    testsupport::HoldingService service(R"({"choices":[{"message":{"content":"second"}}]})");
    AiJob first = job_for(service.base() + "/v1", AiProvider::Custom, std::optional<std::string>{});
    ai::RequestStop stop = first.stop;
    const auto box = collect(first);
    first_thread = std::jthread([job = std::move(first)]() mutable { ai::task_worker(std::move(job)); });
    ASSERT_TRUE(service.wait_for("open 0", std::chrono::seconds(30)));
    stop.stop();
    AiJob second = job_for(service.base() + "/v1", AiProvider::Custom, std::optional<std::string>{});
    second.request_id = 4;
    collect(second, box);
    second_thread = std::jthread([job = std::move(second)]() mutable { ai::task_worker(std::move(job)); });
    // A hang guard: the stop is seen within about a second.
    ASSERT_TRUE(service.wait_for("close 0", std::chrono::seconds(10))) << "the stopped exchange stays open";
    ASSERT_TRUE(service.wait_for("close 1", std::chrono::seconds(30)));
    first_thread.join();
    second_thread.join();
    EXPECT_EQ(service.events(), (std::vector<std::string>{"open 0", "close 0", "open 1", "close 1"}));
    EXPECT_EQ(service.most_open(), 1);
    std::vector<Posted> posted = answers(*box);
    ASSERT_EQ(posted.size(), 2u);
    std::sort(posted.begin(), posted.end(), [](const Posted& a, const Posted& b) { return a.request_id < b.request_id; });
    EXPECT_TRUE(posted[0].failed);
    EXPECT_EQ(posted[0].text, AiError::make(AiErrorKind::Stopped).fmt());
    EXPECT_FALSE(posted[1].failed);
    EXPECT_EQ(posted[1].text, "second");
}

// A request stopped while it waits for its turn sends nothing.
TEST(TaskWorker, StoppedBeforeItsExchangeSendsNothing) {
    testsupport::HoldingService service("{}");
    AiJob job = job_for(service.base() + "/v1", AiProvider::Custom, std::optional<std::string>{});
    job.stop.stop();
    const auto box = collect(job);
    ai::task_worker(std::move(job));
    const std::vector<Posted> posted = answers(*box);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].failed);
    EXPECT_TRUE(service.events().empty());
}

}  // namespace
