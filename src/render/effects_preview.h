#pragma once
// The effects preview: the part of a picture that its effect elements change
// inside a region, and the background worker that computes it for the
// editor's large regions ("orvanta-filters").

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "geom/geom.h"
#include "render/element.h"
#include "render/image.h"

namespace render {

struct EffectPatch {
    geom::PixelRect region;  // picture pixels
    Image straight;    // the region with the effects applied, straight alpha
};

// Nothing when the list has no effect element, holds a Highlight Area or
// Grayscale (they change the whole picture outside their box), or the region
// misses the picture. Otherwise `region` grown until every effect box that
// overlaps it lies inside, and those pixels as `apply_effects` makes them.
// `workers` as for `apply_effect` (0: split large effects over threads).
std::optional<EffectPatch> effects_preview(const SharedImage& picture, const std::vector<Element>& elements,
                                           geom::PixelRect region, unsigned workers = 0);

// Straight RGBA to premultiplied (c × a / 255, to nearest); `opaque` pictures
// are taken as they are.
Image premultiplied(Image straight, bool opaque);

struct FilterJob {
    std::vector<Element> elements;
    std::string key;
    SharedImage image;
    geom::PixelRect region;
    std::uint64_t index = 0;
    geom::PixelRect patch;
    std::uint64_t revision = 0;
    bool opaque = true;
};

struct FilterResult {
    std::string key;
    geom::PixelRect area;                     // what was recomputed
    std::optional<Image> premultiplied;       // none: effects_preview gave nothing
    std::uint64_t revision = 0;
    std::uint64_t index = 0;
    geom::PixelRect patch;
    std::uint64_t image_id = 0;
    std::uint32_t image_width = 0, image_height = 0;
};

// One pending job between the editor and its worker. The stop flag is set
// under the mutex: set between the worker's check and its wait, it would
// otherwise be missed and the join would never return.
class FilterSlot {
public:
    // Replaces a job the worker has not taken yet.
    void submit(FilterJob job);
    void request_stop();
    // Waits for a job or the stop (worker side); none means stop.
    std::optional<FilterJob> take();
    bool stopped() const { return m_stop.load(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<FilterJob> m_job;
    std::atomic<bool> m_stop{false};
};

// Thread body: takes jobs until stopped or nobody receives the results.
void filters_worker(Sender<FilterResult> results, FilterSlot& slot);

}  // namespace render
