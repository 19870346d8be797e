#pragma once
// One AI request of the editor on its own thread "orvanta-ai": the job the
// UI thread packs, the picture's size limit and the worker's body.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai.h"
#include "render/render.h"

// The one answer of a request.
struct AiAnswer {
    std::uint64_t editor_id = 0;
    std::uint64_t request_id = 0;
    bool failed = false;
    std::string text;
    bool keyring_failed = false;  // the key could not be read
};

struct AiJob {
    std::string base_url;  // as configured, not trimmed
    std::string model;
    std::vector<AiTurn> history;
    std::string prompt;
    render::RenderDoc doc;
    AiTransport transport;
    std::function<void(AiAnswer)> answer;  // called once, on the worker
    std::uint64_t doc_id = 0;
    std::uint64_t request_id = 0;
    std::uint32_t max_tokens = 0;
    AiProvider provider = AiProvider::OpenAi;
    ai::KeySource keys = ai::load_api_key;  // tests script the keyring here
    ai::RequestStop stop;                   // shared with the editor that asked
};

namespace ai {

// Longest side sent to a service.
inline constexpr std::uint32_t kMaxSentSide = 2048;
// The size a picture is sent at: unchanged up to 2048 on both sides, else
// scaled so that its longer side is 2048, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> sent_size(std::uint32_t width, std::uint32_t height);
// The picture at sent_size, resampled with a triangle filter; the same
// picture when it is small enough.
SharedImage scale_for_sending(const SharedImage& picture);
// Body of "orvanta-ai": flatten, scale, PNG, key, request; one answer.
void task_worker(AiJob job);

}  // namespace ai
