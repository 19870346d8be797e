#pragma once
// The look of the program, whole: the colour sets, the theme, the fonts, the
// widget helpers and the painted icons. Each has its own header; include the
// one you use.

#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/theme.h"
#include "ui/widgets.h"
