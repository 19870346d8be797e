// NeuQuant colour quantisation (Dekker 1994): 256 neurons in BGR space
// trained on a sample of the pixels, then a green-sorted index for the
// nearest-colour search.

#include "output/neuquant.h"

#include <algorithm>
#include <cstdlib>

namespace output {

namespace {

// Builds a palette of at most 256 colours for an image and maps each pixel to an entry of it.
// build_palette first gathers distinct colours in a ColourTable and stops at the 257th; only then
// does it train a Network, whose neurons become the palette. map_to_palette takes that result and
// branches on its exact flag: a ColourTable lookup for exact palettes, a Searcher behind a cache
// for trained ones. Both must be given the same image, since an exact palette has entries only for
// the colours it was built from.
constexpr int NET_SIZE = 256;
constexpr int SAMPLE_FACTOR = 30;
constexpr int CYCLES = 100;
constexpr int NET_BIAS_SHIFT = 4;
constexpr int INT_BIAS_SHIFT = 16;
constexpr int INT_BIAS = 1 << INT_BIAS_SHIFT;
constexpr int GAMMA_SHIFT = 10;
constexpr int BETA_SHIFT = 10;
constexpr int BETA = INT_BIAS >> BETA_SHIFT;
constexpr int BETA_GAMMA = INT_BIAS << (GAMMA_SHIFT - BETA_SHIFT);
constexpr int INIT_RAD = NET_SIZE >> 3;
constexpr int RADIUS_BIAS_SHIFT = 6;
constexpr int RADIUS_BIAS = 1 << RADIUS_BIAS_SHIFT;
constexpr int INIT_RADIUS = INIT_RAD * RADIUS_BIAS;
constexpr int RADIUS_DEC = 30;
constexpr int ALPHA_BIAS_SHIFT = 10;
constexpr int INIT_ALPHA = 1 << ALPHA_BIAS_SHIFT;
constexpr int RAD_BIAS_SHIFT = 8;
constexpr int RAD_BIAS = 1 << RAD_BIAS_SHIFT;
constexpr int ALPHA_RAD_BIAS = 1 << (ALPHA_BIAS_SHIFT + RAD_BIAS_SHIFT);
// Candidate strides for the sampling walk. A prime that does not divide the pixel count visits
// every pixel before any repeats.
constexpr int PRIMES[4] = {499, 491, 487, 503};

class Network {
public:
    Network() {
        for (int i = 0; i < NET_SIZE; ++i) {
            // The neurons start evenly spaced along the grey diagonal, in units of 1/16 level:
            // neuron 255 starts at 4080, which is 255 << 4.
            int v = (i << (NET_BIAS_SHIFT + 8)) / NET_SIZE;
            m_net[i] = {v, v, v, i};
            m_freq[i] = INT_BIAS / NET_SIZE;
            m_bias[i] = 0;
        }
    }

    // Moves the network towards sampled pixels while the learning rate and neighbourhood shrink
    // about 100 times over the run. For 1920x1080, 2073600 pixels give 69120 samples, a shrink
    // every 691 of them and a stride of 499. An image without pixels leaves the grey ramp
    // untouched.
    void learn(const Image& im) {
        const std::size_t pixels = std::size_t(im.width) * im.height;
        int factor = pixels < std::size_t(PRIMES[3]) ? 1 : SAMPLE_FACTOR;
        std::size_t samples = pixels / std::size_t(factor);
        std::size_t delta = std::max<std::size_t>(1, samples / CYCLES);
        int alpha_dec = 30 + (factor - 1) / 3;
        int alpha = INIT_ALPHA;
        int radius = INIT_RADIUS;
        int rad = radius >> RADIUS_BIAS_SHIFT;
        // A radius of 1 covers only the winner itself, which alter_single has already moved, so it
        // counts as none.
        if (rad <= 1) rad = 0;
        set_radpower(rad, alpha);
        std::size_t step = 1;
        if (pixels >= std::size_t(PRIMES[3])) {
            step = std::size_t(PRIMES[3]);
            for (int p : PRIMES)
                if (pixels % std::size_t(p) != 0) { step = std::size_t(p); break; }
        }
        const std::uint8_t* px = im.pixels.data();
        std::size_t pos = 0;
        for (std::size_t i = 0; i < samples;) {
            const std::uint8_t* p = px + pos * 4;
            int b = p[2] << NET_BIAS_SHIFT, g = p[1] << NET_BIAS_SHIFT, r = p[0] << NET_BIAS_SHIFT;
            int j = contest(b, g, r);
            alter_single(alpha, j, b, g, r);
            if (rad) alter_neighbours(rad, j, b, g, r);
            pos += step;
            // One subtraction is enough, because the stride never exceeds the pixel count.
            if (pos >= pixels) pos -= pixels;
            ++i;
            if (i % delta == 0) {
                // Both decay geometrically: with factor 30, alpha_dec is 39, so alpha goes 1024,
                // 998 and so on. The power table depends on both values and must be rebuilt after
                // each change.
                alpha -= alpha / alpha_dec;
                radius -= radius / RADIUS_DEC;
                rad = radius >> RADIUS_BIAS_SHIFT;
                if (rad <= 1) rad = 0;
                set_radpower(rad, alpha);
            }
        }
    }

    // Rounds the 1/16 units back to 8 bits and swaps b, g, r to r, g, b. It overwrites the neurons
    // in place, so learn must not run afterwards.
    void unbias(Palette256& out) {
        for (int i = 0; i < NET_SIZE; ++i) {
            for (int k = 0; k < 3; ++k) {
                int v = (m_net[i][k] + (1 << (NET_BIAS_SHIFT - 1))) >> NET_BIAS_SHIFT;
                m_net[i][k] = std::clamp(v, 0, 255);
            }
            m_net[i][3] = i;
            out.rgb[i] = {std::uint8_t(m_net[i][2]), std::uint8_t(m_net[i][1]), std::uint8_t(m_net[i][0])};
        }
        out.count = NET_SIZE;
    }

private:
    // Fills the pull for each distance from the winner, falling off as a parabola. With rad 32 and
    // alpha 1024, distance 16 gets 192 * 1024, which is 0.75 of ALPHA_RAD_BIAS. INIT_RAD slots
    // suffice because the radius only shrinks.
    void set_radpower(int rad, int alpha) {
        for (int i = 0; i < rad; ++i) m_radpower[i] = alpha * (((rad * rad - i * i) * RAD_BIAS) / (rad * rad));
    }

    // Finds two winners by Manhattan distance: the truly nearest neuron, which is charged for
    // winning, and the nearest after bias, which is returned for training. The charge keeps a few
    // neurons from taking all the samples.
    int contest(int b, int g, int r) {
        int best_d = 0x7FFFFFFF, best_bias_d = 0x7FFFFFFF, best = -1, best_bias = -1;
        for (int i = 0; i < NET_SIZE; ++i) {
            const auto& n = m_net[i];
            int d = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
            if (d < best_d) { best_d = d; best = i; }
            int bd = d - (m_bias[i] >> (INT_BIAS_SHIFT - NET_BIAS_SHIFT));
            if (bd < best_bias_d) { best_bias_d = bd; best_bias = i; }
            int bf = m_freq[i] >> BETA_SHIFT;
            m_freq[i] -= bf;
            m_bias[i] += bf << GAMMA_SHIFT;
        }
        m_freq[best] += BETA;
        // One win lowers the bias by 65536, which after the shift by 12 adds 16 to later biased
        // distances, one 8-bit level.
        m_bias[best] -= BETA_GAMMA;
        return best_bias;
    }

    void alter_single(int alpha, int i, int b, int g, int r) {
        auto& n = m_net[i];
        // At the initial alpha of 1024 the neuron lands exactly on the sample; later it covers
        // only a fraction of the gap.
        n[0] -= (alpha * (n[0] - b)) / INIT_ALPHA;
        n[1] -= (alpha * (n[1] - g)) / INIT_ALPHA;
        n[2] -= (alpha * (n[2] - r)) / INIT_ALPHA;
    }

    void alter_neighbours(int rad, int i, int b, int g, int r) {
        // Both bounds are exclusive. For i = 2 and rad = 4 they are -1 and 6, so neurons 3, 4, 5
        // and 1, 0 move.
        int lo = std::max(i - rad, -1), hi = std::min(i + rad, NET_SIZE);
        int j = i + 1, k = i - 1, m = 1;
        while (j < hi || k > lo) {
            int a = m_radpower[m++];
            for (int idx : {j, k}) {
                // Near an end of the network one side runs out first, and its index must not be
                // used while the other continues.
                if ((idx == j && j < hi) || (idx == k && k > lo)) {
                    auto& n = m_net[idx];
                    n[0] -= (a * (n[0] - b)) / ALPHA_RAD_BIAS;
                    n[1] -= (a * (n[1] - g)) / ALPHA_RAD_BIAS;
                    n[2] -= (a * (n[2] - r)) / ALPHA_RAD_BIAS;
                }
            }
            ++j;
            --k;
        }
    }

    std::array<std::array<int, 4>, NET_SIZE> m_net{};  // b, g, r, index
    std::array<int, NET_SIZE> m_freq{};
    std::array<int, NET_SIZE> m_bias{};
    std::array<int, INIT_RAD> m_radpower{};
};

// Nearest entry by green-sorted search (the palette's own order is kept).
class Searcher {
public:
    explicit Searcher(const Palette256& p) {
        for (int i = 0; i < p.count; ++i) m_sorted.push_back({p.rgb[i][0], p.rgb[i][1], p.rgb[i][2], i});
        std::sort(m_sorted.begin(), m_sorted.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
        m_green_index.fill(int(m_sorted.size()));
        // i only ever moves down, so the whole index is filled in one pass over the sorted
        // entries.
        for (int g = 255, i = int(m_sorted.size()) - 1; g >= 0; --g) {
            while (i >= 0 && m_sorted[std::size_t(i)][1] >= g) --i;
            m_green_index[std::size_t(g)] = i + 1;  // first entry with green >= g
        }
    }

    // Walks outwards from the entries nearest in green. The green difference alone is a lower
    // bound on the full distance, so a side ends once it reaches the best found: with a best of
    // 10, an entry 10 away in green closes that side.
    int nearest(int r, int g, int b) const {
        const int n = int(m_sorted.size());
        int best = 1 << 30, best_i = 0;
        int up = m_green_index[std::size_t(g)], down = up - 1;
        while (up < n || down >= 0) {
            if (up < n) {
                const auto& e = m_sorted[std::size_t(up)];
                int d = e[1] - g;
                if (d >= best) up = n;
                else {
                    ++up;
                    d += std::abs(e[0] - r) + std::abs(e[2] - b);
                    if (d < best) { best = d; best_i = e[3]; }
                }
            }
            if (down >= 0) {
                const auto& e = m_sorted[std::size_t(down)];
                int d = g - e[1];
                if (d >= best) down = -1;
                else {
                    --down;
                    d += std::abs(e[0] - r) + std::abs(e[2] - b);
                    if (d < best) { best = d; best_i = e[3]; }
                }
            }
        }
        return best_i;
    }

private:
    std::vector<std::array<int, 4>> m_sorted;  // r, g, b, palette index
    std::array<int, 256> m_green_index{};
};

// A small open-addressing map from 24-bit colour to palette index.
class ColourTable {
public:
    // A power of two, so the mask can wrap the probe. Callers insert at most 256 colours, which
    // leaves free slots for every probe to stop at.
    static constexpr std::size_t SIZE = 1024;
    // False when the table would need more than 256 colours.
    bool insert(std::uint32_t rgb, std::uint8_t index) {
        std::size_t h = slot(rgb);
        while (m_keys[h] != EMPTY) {
            if (m_keys[h] == rgb) return true;
            h = (h + 1) & (SIZE - 1);
        }
        m_keys[h] = rgb;
        m_values[h] = index;
        return true;
    }
    bool find(std::uint32_t rgb, std::uint8_t& index) const {
        for (std::size_t h = slot(rgb); m_keys[h] != EMPTY; h = (h + 1) & (SIZE - 1))
            if (m_keys[h] == rgb) { index = m_values[h]; return true; }
        return false;
    }

private:
    // Keys use only 24 bits, so no colour can equal this marker.
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFF;
    // The product wraps at 32 bits, and its top 10 bits give a slot from 0 to 1023.
    static std::size_t slot(std::uint32_t v) { return (v * 2654435761u >> 22) & (SIZE - 1); }
    std::array<std::uint32_t, SIZE> m_keys = [] { std::array<std::uint32_t, SIZE> a; a.fill(EMPTY); return a; }();
    std::array<std::uint8_t, SIZE> m_values{};
};

// Red is the low byte: 0x10, 0x20, 0x30 gives 0x302010. Alpha is left out, so pixels differing
// only in alpha share a key.
std::uint32_t rgb_key(const std::uint8_t* p) { return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16); }

}  // namespace

Palette256 build_palette(const Image& im) {
    Palette256 pal;
    ColourTable table;
    const std::size_t pixels = std::size_t(im.width) * im.height;
    bool few = true;
    std::uint32_t last = 0xFFFFFFFF;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t k = rgb_key(im.pixels.data() + i * 4);
        // Skips runs of one colour without a table lookup. The initial value of last matches no
        // 24-bit key, so the first pixel is always examined.
        if (k == last) continue;
        last = k;
        std::uint8_t idx;
        if (table.find(k, idx)) continue;
        // Reached only for a colour not yet in the table, so a picture with exactly 256 colours
        // still stays exact.
        if (pal.count == 256) { few = false; break; }
        table.insert(k, std::uint8_t(pal.count));
        pal.rgb[std::size_t(pal.count)] = {std::uint8_t(k), std::uint8_t(k >> 8), std::uint8_t(k >> 16)};
        ++pal.count;
    }
    if (few && pal.count > 0) {
        pal.exact = true;
        return pal;
    }
    // Drops the colours gathered so far. An image without pixels also arrives here and gets the
    // untrained grey ramp.
    pal = Palette256{};
    Network net;
    net.learn(im);
    net.unbias(pal);
    return pal;
}

std::vector<std::uint8_t> map_to_palette(const Image& im, const Palette256& pal) {
    const std::size_t pixels = std::size_t(im.width) * im.height;
    std::vector<std::uint8_t> out(pixels);
    if (pal.exact) {
        ColourTable table;
        for (int i = 0; i < pal.count; ++i) {
            const auto& c = pal.rgb[std::size_t(i)];
            table.insert(c[0] | (std::uint32_t(c[1]) << 8) | (std::uint32_t(c[2]) << 16), std::uint8_t(i));
        }
        for (std::size_t i = 0; i < pixels; ++i) {
            // A colour missing from an exact palette would map to entry 0.
            std::uint8_t idx = 0;
            (void)table.find(rgb_key(im.pixels.data() + i * 4), idx);
            out[i] = idx;
        }
        return out;
    }
    Searcher search(pal);
    // Screens repeat colours a lot: a direct-mapped cache of recent answers.
    constexpr std::size_t CACHE = 1 << 14;
    std::vector<std::uint32_t> keys(CACHE, 0xFFFFFFFF);
    std::vector<std::uint8_t> values(CACHE);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = im.pixels.data() + i * 4;
        std::uint32_t k = rgb_key(p);
        // The shift by 18 leaves 14 bits, matching the 1 << 14 cache slots; the two must change
        // together.
        std::size_t h = (k * 2654435761u) >> 18;
        // The full colour is kept as the key, so two colours sharing a slot only evict each other
        // and never get the wrong index.
        if (keys[h] != k) {
            keys[h] = k;
            values[h] = std::uint8_t(search.nearest(p[0], p[1], p[2]));
        }
        out[i] = values[h];
    }
    return out;
}

}  // namespace output
