#pragma once
// The editor's save-changes question as the end-to-end tests find it on screen.

namespace testsupport {

// The three buttons of the save-changes dialog in a window picture: the
// gold accent button (Save) near the window's centre, where the dialog is,
// then the next two runs of another colour than the dialog's along its
// row. Prints "x y" for each, window points.
inline constexpr const char* kCloseQuestionButtons = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB'); w, h = im.size; px = im.load()
gold = [(x, y) for y in range(h // 2 - 120, h // 2 + 120) for x in range(w // 2 - 250, w // 2 + 250) if (lambda p: p[0] > 150 and p[1] > 100 and p[2] < 90 and p[0] - p[2] > 90)(px[x, y])]
if not gold: sys.exit(1)
x0 = min(p[0] for p in gold); x1 = max(p[0] for p in gold)
y0 = min(p[1] for p in gold); y1 = max(p[1] for p in gold)
cy = (y0 + y1) // 2
print((x0 + x1) // 2, cy)
bg = px[x1 + 3, y0 + 2]
runs = []; start = None
for x in range(x1 + 3, w):
    if px[x, y0 + 2] != bg:
        if start is None: start = x
    elif start is not None:
        if x - start > 20: runs.append((start, x))
        start = None
for a, b in runs[:2]: print((a + b) // 2, cy)
)";

}  // namespace testsupport
