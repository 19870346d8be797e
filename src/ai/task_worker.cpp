// The worker of one AI request: the picture with its annotations burnt in,
// scaled down for the service, encoded, sent with the key; one answer back.

#include <cmath>
#include <limits>

#include "ai/task_job.h"
#include "i18n/i18n.h"

namespace ai {

namespace {

std::uint32_t scaled_side(std::uint32_t side, double s) {
    const double v = std::round(double(side) * s);  // halves away from zero
    if (!(v >= 1)) return 1;
    if (v >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(v);
}

void post_answer(const AiJob& job, bool failed, std::string text, bool keyring_failed = false) {
    if (job.answer) job.answer(AiAnswer{job.doc_id, job.request_id, failed, std::move(text), keyring_failed});
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> sent_size(std::uint32_t width, std::uint32_t height) {
    if (width <= kMaxSentSide && height <= kMaxSentSide) return {width, height};
    const double s = std::min(double(kMaxSentSide) / double(width), double(kMaxSentSide) / double(height));
    return {scaled_side(width, s), scaled_side(height, s)};
}

void task_worker(AiJob job) {
    const SharedImage picture = scale_for_sending(render::flatten(job.doc));
    job.doc = {};  // the document's pictures are not held during the exchange
    auto png = encode_png(*picture);
    if (!png) {
        post_answer(job, true, png.error().fmt());
        return;
    }
    AiRequest request;
    request.base_url = job.base_url;
    request.model = job.model;
    request.history = std::move(job.history);
    request.prompt = std::move(job.prompt);
    request.max_tokens = job.max_tokens;
    request.provider = job.provider;
    request.image_png = std::move(png.value());
    const KeyLookup key = job.keys(job.provider);
    if (key.ok()) {
        request.api_key = *key;
    } else if (key_required(job.provider, job.base_url)) {
        // A locked or broken keyring is not a missing key: the user would
        // type the key again for nothing.
        post_answer(job, true, i18n::tr_args("prefs.ai.keyring_error", {key.error().text}), true);
        return;
    }
    request.stop = job.stop.signal();
    AiResult<std::string> answer = job.stop.in_turn([&] { return (*job.transport)(request); });
    if (answer) post_answer(job, false, std::move(answer.value()));
    else post_answer(job, true, answer.error().fmt());
}

}  // namespace ai
