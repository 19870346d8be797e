// The reduced copies (mipmap levels) of a texture, made and kept current on
// the GPU. A whole picture's levels are the driver's own (its fastest path);
// but that cannot be limited to the part an edit changed, and on an
// 8000 × 6000 picture it would redo 64 MB of levels for every patch of a
// dragged blur box. So a patch redraws only the texels of each level that
// it reaches, each sampled from the level above with the linear filter at
// its centre, as the driver's own generation does (an even side gives the
// mean of two by two texels).

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/layer_detail.h"

namespace gui::detail {

struct TextureLevels {
    GLuint program = 0;
    GLint size = -1;
};

namespace {

constexpr const char* kVertex = R"(#version 330 core
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// One texel of the level being made, from the level above (the only one
// the sampler sees while it is drawn).
constexpr const char* kFragment = R"(#version 330 core
uniform sampler2D source;
uniform vec2 size;
out vec4 colour;
void main() {
    colour = textureLod(source, (floor(gl_FragCoord.xy) + 0.5) / size, 0.0);
}
)";

GLuint compile(GLenum kind, const char* source) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok) return s;
    char log[512] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "gui: the texture level shader does not compile: %s\n", log);
    glDeleteShader(s);
    return 0;
}

std::uint32_t level_side(std::uint32_t side, int level) { return std::max<std::uint32_t>(1, side >> level); }

// What a level pass changes; put back after it, since the toolkit's
// renderer and the layer's own drawing take the rest as they left it.
struct SavedState {
    GLint program = 0, vertex_array = 0, draw_fb = 0, read_fb = 0, texture = 0, active = 0;
    GLint viewport[4] = {};
    GLboolean blend = 0, scissor = 0, depth = 0, cull = 0, stencil = 0;
    SavedState() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_VIEWPORT, viewport);
        blend = glIsEnabled(GL_BLEND), scissor = glIsEnabled(GL_SCISSOR_TEST), depth = glIsEnabled(GL_DEPTH_TEST);
        cull = glIsEnabled(GL_CULL_FACE), stencil = glIsEnabled(GL_STENCIL_TEST);
    }
    ~SavedState() {
        const auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
        set(GL_BLEND, blend), set(GL_SCISSOR_TEST, scissor), set(GL_DEPTH_TEST, depth);
        set(GL_CULL_FACE, cull), set(GL_STENCIL_TEST, stencil);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        glActiveTexture(GLenum(active));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
        glBindVertexArray(GLuint(vertex_array));
        glUseProgram(GLuint(program));
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;
};

}  // namespace

TextureLevels* make_texture_levels() {
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertex), fs = compile(GL_FRAGMENT_SHADER, kFragment);
    GLuint program = 0;
    if (vs && fs) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            std::fprintf(stderr, "gui: the texture level shader does not link\n");
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!program) return nullptr;
    auto* t = new TextureLevels;
    t->program = program;
    t->size = glGetUniformLocation(program, "size");
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "source"), 0);
    glUseProgram(GLuint(prev));
    return t;
}

void destroy_texture_levels(TextureLevels* levels) {
    if (!levels) return;
    glDeleteProgram(levels->program);
    delete levels;
}

int texture_level_count(std::uint32_t w, std::uint32_t h, float scale) {
    int n = 1;
    for (std::uint32_t side = std::max(w, h); side > 1; side >>= 1) ++n;
    if (!(scale > 0 && scale < 1)) return 1;
    // Trilinear sampling reads the two levels round the scale's; one more
    // for the few pixels whose level the driver rounds up.
    const int deepest = int(std::ceil(std::log2(1.0 / double(scale)))) + 1;
    return std::clamp(deepest + 1, 2, n);
}

void generate_texture_levels(unsigned tex, int count) {
    GLint prev = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, count - 1);
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
}

void update_texture_levels(TextureLevels* levels, unsigned tex, std::uint32_t tw, std::uint32_t th, int count,
                           std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    const int n = count;
    if (n < 2 || w == 0 || h == 0) return;
    // Half the picture or more: the driver's whole generation is quicker.
    if (!levels || std::uint64_t(w) * h * 2 >= std::uint64_t(tw) * th) return generate_texture_levels(tex, n);
    const SavedState saved;
    GLuint fb = 0, va = 0;
    glGenFramebuffers(1, &fb);
    glGenVertexArrays(1, &va);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb);
    glBindVertexArray(va);
    glUseProgram(levels->program);
    glBindTexture(GL_TEXTURE_2D, tex);
    glDisable(GL_BLEND), glDisable(GL_SCISSOR_TEST), glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE), glDisable(GL_STENCIL_TEST);
    // The changed part, in texels of the level above.
    double x0 = x, y0 = y, x1 = double(x) + w, y1 = double(y) + h;
    bool ok = true;
    for (int k = 1; k < n; ++k) {
        const std::uint32_t sw = level_side(tw, k - 1), sh = level_side(th, k - 1);
        const std::uint32_t dw = level_side(tw, k), dh = level_side(th, k);
        const double rx = double(sw) / dw, ry = double(sh) / dh;
        // Every texel whose linear sample takes a texel changed above.
        x0 = std::max(0.0, std::floor((x0 - 1) / rx)), y0 = std::max(0.0, std::floor((y0 - 1) / ry));
        x1 = std::min(double(dw), std::ceil((x1 + 1) / rx)), y1 = std::min(double(dh), std::ceil((y1 + 1) / ry));
        if (x1 <= x0 || y1 <= y0) break;
        // The level above is the only one sampled, so drawing into this
        // one is no feedback loop.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, k - 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, k - 1);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, k);
        if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            ok = false;
            break;
        }
        glUniform2f(levels->size, float(dw), float(dh));
        glViewport(GLint(x0), GLint(y0), GLsizei(x1 - x0), GLsizei(y1 - y0));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, n - 1);
    glDeleteVertexArrays(1, &va);
    glDeleteFramebuffers(1, &fb);
    // A level the driver would not draw into: all of them made whole.
    if (!ok) generate_texture_levels(tex, n);
}

}  // namespace gui::detail
