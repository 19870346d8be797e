/*
 * Applies effect elements to a cropped copy of part of a picture, which itself is only read, and
 * returns the copy as a patch. The crop is first grown to hold whole effect boxes, then the
 * effects run on it in list order, later ones seeing earlier results. A one-place slot under a
 * mutex passes jobs to a worker thread, which premultiplies each patch and sends a result even
 * when there was nothing to compute.
 */
#include "render/effects_preview.h"

#include <algorithm>
#include <cstring>

#include "render/render.h"

namespace render {

namespace {

// Far edges are exclusive, so boxes that merely touch do not overlap: for x ranges 0..10 and
// 10..20 the test 10 < 10 fails.
bool overlaps(const EffectRect& a, const EffectRect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool whole_picture_effect(const Element& e) {
    if (!std::holds_alternative<shape::Highlight>(e.shape)) return false;
    return e.style.highlighting == Highlighting::Area || e.style.highlighting == Highlighting::Grayscale;
}

}  // namespace

std::optional<EffectPatch> effects_preview(const SharedImage& picture, const std::vector<Element>& elements,
                                           geom::PixelRect region, unsigned workers) {
    if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;
    std::vector<const Element*> effects;
    for (const Element& e : elements)
        if (is_effect(e)) effects.push_back(&e);
    if (effects.empty()) return std::nullopt;
    if (std::any_of(effects.begin(), effects.end(), [](const Element* e) { return whole_picture_effect(*e); }))
        return std::nullopt;

    // Signed 64-bit sums keep x + width from overflowing int; x = -5 with width 20 clips to
    // columns 0..15.
    const long long W = picture->width, H = picture->height;
    EffectRect r;
    r.x0 = int(std::max<long long>(region.x, 0));
    r.y0 = int(std::max<long long>(region.y, 0));
    r.x1 = int(std::min<long long>(W, (long long)region.x + region.width));
    r.y1 = int(std::min<long long>(H, (long long)region.y + region.height));
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return std::nullopt;

    std::vector<EffectRect> boxes;
    for (const Element* e : effects)
        if (auto b = effect_rect(e->a, e->b, picture->width, picture->height)) boxes.push_back(*b);
    // Growing r can bring it onto further boxes, so passes repeat until one changes nothing.
    // Columns 0..10 with boxes 8..20 and 18..30, rows overlapping, become 0..20, then 0..30, and
    // the third pass ends the loop.
    for (bool changed = true; changed;) {
        const EffectRect start = r;
        for (const EffectRect& b : boxes) {
            if (!overlaps(b, start)) continue;
            r.x0 = std::min(r.x0, b.x0);
            r.y0 = std::min(r.y0, b.y0);
            r.x1 = std::max(r.x1, b.x1);
            r.y1 = std::max(r.y1, b.y1);
        }
        changed = !(r == start);
    }

    Image work(std::uint32_t(r.width()), std::uint32_t(r.height()));
    for (int y = r.y0; y < r.y1; ++y)
        std::memcpy(work.row(std::uint32_t(y - r.y0)), picture->row(std::uint32_t(y)) + std::size_t(r.x0) * 4,
                    std::size_t(r.width()) * 4);
    const float dx = float(r.x0), dy = float(r.y0);
    for (const Element* e : effects) {
        Element moved = *e;
        moved.a = {e->a.x - dx, e->a.y - dy};
        moved.b = {e->b.x - dx, e->b.y - dy};
        apply_effect(work, moved, workers);
    }
    return EffectPatch{{r.x0, r.y0, r.width(), r.height()}, std::move(work)};
}

Image premultiplied(Image img, bool opaque) {
    if (opaque) return img;
    std::uint8_t* p = img.pixels.data();
    for (std::size_t i = 0, n = img.pixels.size() / 4; i < n; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        // Adding 127 rounds to nearest: 201 at alpha 128 gives 25855 / 255 = 101, where truncation
        // alone would give 100.
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t((p[c] * a + 127) / 255);
    }
    return img;
}

void FilterSlot::submit(FilterJob job) {
    std::optional<FilterJob> replaced;  // released outside the lock
    {
        std::lock_guard lock(m_mutex);
        replaced = std::move(m_job);
        m_job = std::move(job);
    }
    m_cv.notify_one();
}

void FilterSlot::request_stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_one();
}

std::optional<FilterJob> FilterSlot::take() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_job.has_value() || m_stop.load(); });
    // Stop wins over a job still waiting, which then stays untaken.
    if (m_stop) return std::nullopt;
    std::optional<FilterJob> job = std::move(m_job);
    // A moved-from optional still holds a value; without the reset the next wait would end at once
    // with an emptied job.
    m_job.reset();
    return job;
}

void filters_worker(Sender<FilterResult> results, FilterSlot& slot) {
    while (std::optional<FilterJob> job = slot.take()) {
        FilterResult out;
        out.key = std::move(job->key);
        // Stands only if effects_preview gives nothing; otherwise the grown region replaces it.
        out.area = job->region;
        out.revision = job->revision;
        out.index = job->index;
        out.patch = job->patch;
        out.image_id = picture_id(job->image);
        out.image_width = job->image ? job->image->width : 0;
        out.image_height = job->image ? job->image->height : 0;
        if (auto patch = effects_preview(job->image, job->elements, job->region)) {
            out.area = patch->region;
            out.premultiplied = premultiplied(std::move(patch->straight), job->opaque);
        }
        job.reset();  // the picture holder goes before the answer
        if (!results.send(std::move(out))) return;
    }
}

}  // namespace render
