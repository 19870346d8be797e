#pragma once
// The editor end-to-end tests' picture: 600 × 400, stripes, framed by one
// pixel of a colour found nowhere else, so a screen picture shows where the
// program draws it. And the elements those tests expect, in the tools'
// default styles.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "render/element.h"
#include "support/x_session.h"

namespace testsupport {

// Python: writes the picture to argv[1].
inline constexpr const char* kMakeFramedPicture = R"(
import sys
from PIL import Image, ImageDraw
im = Image.new('RGBA', (600, 400), (40, 120, 200, 255))
d = ImageDraw.Draw(im)
for x in range(20, 600, 60):
    d.rectangle([x, 1, x + 29, 398], fill=(60, 160, 90, 255))
d.rectangle([0, 0, 599, 399], outline=(255, 0, 255, 255))
im.save(sys.argv[1])
)";

// Python: prints the framed picture's box in the screen picture argv[1]
// (x y w h), nothing when it is not there.
inline constexpr const char* kFindFramedPicture = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB'); w, h = im.size; px = im.load()
xs = []; ys = []
for y in range(h):
    for x in range(w):
        if px[x, y] == (255, 0, 255): xs.append(x); ys.append(y)
if xs: print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
)";

// The width of the picture's stripes, pixels.
inline constexpr int kFramedStripeWidth = 30;

// Python: prints the widest run of the stripes' colour along the rows of the
// screen picture argv[1] (every fourth row), 0 when there is none.
inline constexpr const char* kFindStripeWidth = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB'); w, h = im.size; px = im.load()
widest = 0
for y in range(0, h, 4):
    run = 0
    for x in range(w):
        run = run + 1 if px[x, y] == (60, 160, 90) else 0
        widest = max(widest, run)
print(widest)
)";

struct ShownPicture {
    int x = 0, y = 0, width = 0, height = 0;  // root pixels
    bool operator==(const ShownPicture&) const = default;
};
// Where the screen shows the framed picture once it stays put: the same box
// in two screen pictures in a row (written to `shot`), so a frame laid out
// for an area the window no longer has does not count. None after
// `timeout_s`.
std::optional<ShownPicture> resting_framed_picture(const XSession& x, const std::filesystem::path& shot,
                                                   double timeout_s = 20.0);

// An element from `a` to `b` drawn by `tool` in its default style.
Element element(Shape shape, Tool tool, geom::PointF a, geom::PointF b);

// A drag with a drawing tool in picture coordinates (press, move, release)
// and the element it draws.
struct Stroke {
    Tool tool;
    std::vector<geom::PointF> path;
    Element drawn;
};
// The five shape tools side by side along the picture's top.
std::vector<Stroke> shape_strokes();
// A Counter's click (a path of one point), a Highlight and an Obfuscate,
// below the text tools' row.
std::vector<Stroke> mark_strokes();

// xdotool's words (without the program's name) for press, moves along `path`
// and release, all in one go: `path` in picture coordinates, the picture's
// top left corner at root (px, py).
std::vector<std::string> gesture_words(const std::vector<geom::PointF>& path, int px, int py);

}  // namespace testsupport
