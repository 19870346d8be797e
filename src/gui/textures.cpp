// Textures and pixels: GPU textures in the shared group, their pixels kept in
// memory until GL exists or sampled in place by software viewports, spare
// storage of large ones for the next of their size, reduced copies, and
// opaque painting.
//
// [SECTION] Textures in memory
// [SECTION] Pixel rows
// [SECTION] Spare storage
// [SECTION] GL textures
// [SECTION] Texture
// [SECTION] Opaque painting

#include "gui/gui.h"

#include "gui/layer_state.h"

#include <GL/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace gui {

using namespace detail;

// [SECTION] Textures in memory ------------------------------------------------------------

// A texture's pixels in memory: its own copy (until GL exists) or a borrowed
// picture (for software viewports).
struct detail::MemoryTexture {
    std::vector<std::uint8_t> own;
    std::shared_ptr<const Image> borrowed;
    SoftTexture soft;
    bool to_gpu = false;  // goes up once GL exists
    MemoryTexture() {
        if (g_layer) g_layer->memory_textures.insert(this);
    }
    ~MemoryTexture() {
        if (g_layer) g_layer->memory_textures.erase(this);
    }
    MemoryTexture(const MemoryTexture&) = delete;
    MemoryTexture& operator=(const MemoryTexture&) = delete;
};

namespace detail {

const detail::SoftTexture* soft_texture(const Layer& l, ImTextureID id) {
    if (id == &l.font_soft || (id && id == l.atlas->TexID)) return l.font_alpha.empty() ? nullptr : &l.font_soft;
    if (!l.memory_textures.count(id)) return nullptr;
    return &static_cast<const detail::MemoryTexture*>(id)->soft;
}

}  // namespace detail

// [SECTION] Pixel rows -----------------------------------------------------------------------

namespace {

// Whether every pixel of the rows has alpha 255.
bool opaque_rows(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba, std::uint32_t stride_pixels) {
    const std::size_t stride = std::size_t(stride_pixels ? stride_pixels : w) * 4;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = rgba + std::size_t(y) * stride + 3;
        unsigned all = 255;
        for (std::uint32_t x = 0; x < w; ++x) all &= s[std::size_t(x) * 4];
        if (all != 255) return false;
    }
    return true;
}

// Rows of straight RGBA from premultiplied ones; one pass. Straight pixels
// need no copy: they go up as they are.
void straight_rows(std::vector<std::uint8_t>& out, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
                   std::uint32_t stride_pixels) {
    const std::size_t row = std::size_t(w) * 4;
    const std::size_t stride = std::size_t(stride_pixels ? stride_pixels : w) * 4;
    out.resize(row * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = rgba + y * stride;
        std::uint8_t* d = out.data() + y * row;
        for (std::uint32_t x = 0; x < w; ++x, s += 4, d += 4) {
            const unsigned a = s[3];
            if (a == 255 || a == 0) {
                d[0] = a ? s[0] : 0, d[1] = a ? s[1] : 0, d[2] = a ? s[2] : 0, d[3] = std::uint8_t(a);
                continue;
            }
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t(std::min(255u, (s[c] * 255u + a / 2) / a));
            d[3] = std::uint8_t(a);
        }
    }
}

}  // namespace

// [SECTION] Spare storage ----------------------------------------------------------------------

namespace {

// Large textures leave their storage for the next one of their size; a few
// are kept, enough for the covers of several monitors.
constexpr std::size_t kSpareMinBytes = std::size_t(4) << 20;
constexpr std::size_t kSpareMax = 4;

// A texture with reduced copies is not kept: the next one of its size would
// carry a third more memory it may never use.
void release_texture(unsigned tex, std::uint32_t w, std::uint32_t h, bool with_levels) {
    if (!tex || !g_layer) return;  // after the loop the contexts took it along
    auto& spares = g_layer->spare_textures;
    if (with_levels || std::size_t(w) * h * 4 < kSpareMinBytes) return glDeleteTextures(1, &tex);
    if (spares.size() >= kSpareMax) {
        glDeleteTextures(1, &spares.front().tex);
        spares.erase(spares.begin());
    }
    spares.push_back({tex, w, h});
}

unsigned take_spare_texture(std::uint32_t w, std::uint32_t h) {
    if (!g_layer) return 0;
    auto& spares = g_layer->spare_textures;
    for (auto it = spares.end(); it != spares.begin();) {
        --it;
        if (it->w == w && it->h == h) {
            const unsigned t = it->tex;
            spares.erase(it);
            return t;
        }
    }
    return 0;
}

}  // namespace

void release_spare_textures(std::span<const geom::Vec2> keep) {
    Layer* l = g_layer;
    if (!l || l->spare_textures.empty() || !l->main.gl) return;
    std::vector<Layer::Spare> kept, dropped;
    std::vector<bool> taken(keep.size(), false);
    for (const Layer::Spare& s : l->spare_textures) {
        bool wanted = false;
        for (std::size_t i = 0; i < keep.size() && !wanted; ++i)
            if (!taken[i] && keep[i].x == float(s.w) && keep[i].y == float(s.h)) taken[i] = wanted = true;
        (wanted ? kept : dropped).push_back(s);
    }
    l->spare_textures = std::move(kept);
    if (dropped.empty()) return;
    Viewport* back = l->current;
    make_current(l->main);
    for (const Layer::Spare& s : dropped) glDeleteTextures(1, &s.tex);
    glFinish();
    if (back) make_current(*back);
}

// [SECTION] GL textures ------------------------------------------------------------------------

namespace {

// The GL texture of `w` × `h` straight pixels (none: storage only).
unsigned make_gl_texture(std::uint32_t w, std::uint32_t h, const std::uint8_t* data, Filter filter) {
    GLint prev = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    GLuint t = take_spare_texture(w, h);
    const bool reused = t != 0;
    if (!reused) glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    const GLint f = filter == Filter::Nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (!reused)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    else if (data)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, data);
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
    if (g_layer) ++g_layer->texture_generation;
    return t;
}

// The layer's shader for patches of reduced copies, made on first use; null
// when the driver refused it (patches then make the copies whole).
detail::TextureLevels* texture_levels() {
    Layer* l = g_layer;
    if (!l || l->texture_levels_refused) return nullptr;
    if (!l->texture_levels && !(l->texture_levels = detail::make_texture_levels())) l->texture_levels_refused = true;
    return l->texture_levels;
}

void make_levels(unsigned tex, int count) {
    detail::generate_texture_levels(tex, count);
    if (g_layer) ++g_layer->texture_generation;
}

}  // namespace

// [SECTION] Texture ----------------------------------------------------------------------------

Texture::Texture(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba, Alpha alpha, Filter filter)
    : m_w(w), m_h(h) {
    if (w == 0 || h == 0) return;
    std::vector<std::uint8_t> px;
    if (rgba && alpha == Alpha::Premultiplied) straight_rows(px, w, h, rgba, 0);
    const std::uint8_t* data = rgba && alpha == Alpha::Premultiplied ? px.data() : rgba;
    if (g_layer && g_layer->main.gl) {
        m_tex = make_gl_texture(w, h, data, filter);
        return;
    }
    // No GL yet: the pixels wait here.
    auto mem = std::make_shared<detail::MemoryTexture>();
    if (!px.empty()) mem->own = std::move(px);
    else if (data) mem->own.assign(data, data + std::size_t(w) * h * 4);
    else mem->own.assign(std::size_t(w) * h * 4, 0);
    mem->soft = detail::SoftTexture{w, h, mem->own.data(), w * 4, false, filter == Filter::Nearest, 1};
    mem->to_gpu = true;
    m_mem = std::move(mem);
}

Texture Texture::in_memory(std::shared_ptr<const Image> picture, Filter filter) {
    Texture t;
    if (!picture || picture->width == 0 || picture->height == 0 ||
        picture->pixels.size() < std::size_t(picture->width) * picture->height * 4)
        return t;
    auto mem = std::make_shared<detail::MemoryTexture>();
    mem->soft = detail::SoftTexture{picture->width, picture->height, picture->pixels.data(), picture->width * 4, false,
                                    filter == Filter::Nearest, 1};
    mem->borrowed = std::move(picture);
    t.m_w = mem->soft.width, t.m_h = mem->soft.height;
    t.m_mem = std::move(mem);
    return t;
}

Texture::~Texture() { release_texture(m_tex, m_w, m_h, m_levels > 1); }

Texture::Texture(Texture&& o) noexcept
    : m_tex(o.m_tex), m_w(o.m_w), m_h(o.m_h), m_levels(o.m_levels), m_levels_pending(o.m_levels_pending),
      m_mem(std::move(o.m_mem)) {
    o.m_tex = 0, o.m_w = o.m_h = 0, o.m_levels = o.m_levels_pending = 0;
}

Texture& Texture::operator=(Texture&& o) noexcept {
    if (this != &o) {
        release_texture(m_tex, m_w, m_h, m_levels > 1);
        m_tex = o.m_tex, m_w = o.m_w, m_h = o.m_h, m_levels = o.m_levels, m_levels_pending = o.m_levels_pending;
        m_mem = std::move(o.m_mem);
        o.m_tex = 0, o.m_w = o.m_h = 0, o.m_levels = o.m_levels_pending = 0;
    }
    return *this;
}

void Texture::use_mipmaps(float scale) {
    if (m_w == 0 || m_h == 0) return;
    const int count = detail::texture_level_count(m_w, m_h, scale);
    if (count <= std::max(m_levels, m_levels_pending)) return;
    if (m_tex) make_levels(m_tex, m_levels = count);
    else if (m_mem && m_mem->to_gpu) m_levels_pending = count;  // made when it goes up
}

void Texture::update(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
                     Alpha alpha, std::uint32_t stride_pixels) {
    if (!rgba || w == 0 || h == 0 || x >= m_w || y >= m_h || w > m_w - x || h > m_h - y) return;
    if (!m_tex && m_mem && m_mem->to_gpu) {
        // Waiting for GL: its own copy takes the change.
        std::vector<std::uint8_t> px;
        if (alpha == Alpha::Premultiplied) straight_rows(px, w, h, rgba, stride_pixels);
        const std::size_t src_stride = px.empty() ? std::size_t(stride_pixels ? stride_pixels : w) * 4 : std::size_t(w) * 4;
        const std::uint8_t* src = px.empty() ? rgba : px.data();
        for (std::uint32_t r = 0; r < h; ++r)
            std::memcpy(&m_mem->own[(std::size_t(y + r) * m_w + x) * 4], src + r * src_stride, std::size_t(w) * 4);
        ++m_mem->soft.generation;
        if (g_layer) ++g_layer->texture_generation;
        return;
    }
    if (!m_tex) return;
    std::vector<std::uint8_t> px;
    // Opaque premultiplied pixels are already straight: no copy to make.
    if (alpha == Alpha::Premultiplied && !opaque_rows(w, h, rgba, stride_pixels)) straight_rows(px, w, h, rgba, stride_pixels);
    GLint prev = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glBindTexture(GL_TEXTURE_2D, m_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, px.empty() ? GLint(stride_pixels) : 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE,
                    px.empty() ? rgba : px.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
    if (m_levels > 1) detail::update_texture_levels(texture_levels(), m_tex, m_w, m_h, m_levels, x, y, w, h);
    if (g_layer) ++g_layer->texture_generation;
}

std::uint32_t max_texture_side() {
    static std::uint32_t gl_side = 0;  // read once a GL context exists
    // Before then, a side every GL 3.3 driver takes in practice.
    constexpr std::uint32_t kBeforeGl = 4096;
    if (!gl_side && g_layer && g_layer->main.gl) {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        gl_side = std::uint32_t(std::max(v, 0));
    }
    static const std::uint32_t limit = [] {
        const char* s = std::getenv("ORVANTA_MAX_TEXTURE_SIDE");
        char* end = nullptr;
        const unsigned long v = s && *s ? std::strtoul(s, &end, 10) : 0;
        return end && *end == '\0' && v > 0 && v <= 0xFFFFFFFFul ? std::uint32_t(v) : 0u;
    }();
    const std::uint32_t side = gl_side ? gl_side : (g_layer ? kBeforeGl : 0);
    return limit && (!side || limit < side) ? limit : side;
}

void* Texture::id() const {
    if (m_tex) return reinterpret_cast<void*>(std::uintptr_t(m_tex));
    if (!m_mem) return nullptr;
    if (m_mem->to_gpu && g_layer && g_layer->main.gl) {
        m_tex = make_gl_texture(m_w, m_h, m_mem->own.data(), m_mem->soft.nearest ? Filter::Nearest : Filter::Linear);
        m_mem.reset();
        if (m_levels_pending > 1) make_levels(m_tex, m_levels = m_levels_pending);
        m_levels_pending = 0;
        return reinterpret_cast<void*>(std::uintptr_t(m_tex));
    }
    return m_mem.get();
}

// [SECTION] Opaque painting --------------------------------------------------------------------

namespace {

// Paints what `paint` adds to the list with blending off, so that it replaces
// what lies under it: a software rasteriser then drops the earlier work on
// the screen tiles it covers.
template <typename Paint>
void paint_opaque(ImDrawList* dl, geom::Vec2 p0, geom::Vec2 p1, Paint&& paint) {
    if (Layer* l = g_layer; l && l->current) {
        // Covered only when neither the rectangle nor the list's clipping
        // leaves a part of the window unpainted.
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const ImVec2 c0 = dl->GetClipRectMin(), c1 = dl->GetClipRectMax();
        auto covers = [&](float x0, float y0, float x1, float y1) { return x0 <= 0 && y0 <= 0 && x1 >= size.x && y1 >= size.y; };
        if (covers(p0.x, p0.y, p1.x, p1.y) && covers(c0.x, c0.y, c1.x, c1.y)) l->current->covered = true;
    }
    dl->AddCallback(blend_off, nullptr);
    paint();
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace

void add_opaque_image(ImDrawList* dl, const Texture& t, geom::Vec2 p0, geom::Vec2 p1) {
    if (!dl || !t) return;
    paint_opaque(dl, p0, p1, [&] { dl->AddImage(t.id(), ImVec2(p0.x, p0.y), ImVec2(p1.x, p1.y)); });
}

void add_opaque_rect(ImDrawList* dl, geom::Vec2 p0, geom::Vec2 p1, std::uint32_t colour) {
    if (!dl) return;
    if ((colour >> IM_COL32_A_SHIFT) != 255) return dl->AddRectFilled(ImVec2(p0.x, p0.y), ImVec2(p1.x, p1.y), colour);
    paint_opaque(dl, p0, p1, [&] { dl->AddRectFilled(ImVec2(p0.x, p0.y), ImVec2(p1.x, p1.y), colour); });
}

}  // namespace gui
