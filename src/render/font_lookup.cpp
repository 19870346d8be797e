/*
 * Puts font questions to fontconfig and hands back plain answers. find_fonts builds a pattern, has
 * fontconfig rank fonts for it and passes the results to the visitor as FontCandidate records that
 * borrow from fontconfig's own patterns. SystemCoverage instead merges the character sets of the
 * installed scalable fonts once, so later tests need no matching.
 */
#include "render/font_lookup.h"

#include <fontconfig/fontconfig.h>

namespace render {

namespace {

// The path and charset point into `p` and are not copied, so the candidate must not outlive that
// pattern.
FontCandidate candidate_of(FcPattern* p) {
    FontCandidate c;
    FcChar8* file = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) == FcResultMatch) c.path = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(p, FC_INDEX, 0, &c.index);
    FcBool scalable = FcTrue;
    if (FcPatternGetBool(p, FC_SCALABLE, 0, &scalable) == FcResultMatch) c.scalable = scalable != FcFalse;
    int spacing = 0;
    // A font with no spacing entry, or with any spacing other than FC_MONO, counts as not
    // monospace.
    c.monospace = FcPatternGetInteger(p, FC_SPACING, 0, &spacing) == FcResultMatch && spacing == FC_MONO;
    FcCharSet* cs = nullptr;
    if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) == FcResultMatch) c.charset = cs;
    return c;
}

}  // namespace

bool FontCandidate::holds(char32_t c) const {
    return charset && FcCharSetHasChar(static_cast<const FcCharSet*>(charset), c);
}

void find_fonts(const char* pattern, FontRanking ranking, char32_t holding,
                const std::function<bool(const FontCandidate&)>& visit) {
    if (!FcInit()) return;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (!pat) return;
    // Zero means no character is asked for. The character only weighs in the ranking, so a visitor
    // that needs it must still check holds().
    if (holding) {
        FcCharSet* want = FcCharSetCreate();
        FcCharSetAddChar(want, holding);
        FcPatternAddCharSet(pat, FC_CHARSET, want);
        FcCharSetDestroy(want);  // the pattern holds its own reference
    }
    // Matching expects the configuration's rules and then the defaults to be filled in first;
    // without them the ranking would ignore the user's settings.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    if (ranking == FontRanking::BestMatch) {
        if (FcPattern* m = FcFontMatch(nullptr, pat, &res)) {
            visit(candidate_of(m));
            FcPatternDestroy(m);
        }
    } else if (FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &res)) {
        for (int i = 0; i < set->nfont; ++i)
            if (!visit(candidate_of(set->fonts[i]))) break;
        FcFontSetDestroy(set);
    }
    FcPatternDestroy(pat);
}

SystemCoverage::SystemCoverage() {
    if (!FcInit()) return;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(":scalable=true"));
    FcObjectSet* want = FcObjectSetBuild(FC_CHARSET, nullptr);
    FcFontSet* fonts = pat && want ? FcFontList(nullptr, pat, want) : nullptr;
    if (fonts) {
        FcCharSet* all = FcCharSetCreate();
        for (int i = 0; i < fonts->nfont; ++i) {
            FcCharSet* cs = nullptr;
            if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch) FcCharSetMerge(all, cs, nullptr);
        }
        // Stays null when the listing fails, and holds() then answers false for every character.
        m_set = all;
        FcFontSetDestroy(fonts);
    }
    if (want) FcObjectSetDestroy(want);
    if (pat) FcPatternDestroy(pat);
}

SystemCoverage::~SystemCoverage() {
    if (m_set) FcCharSetDestroy(static_cast<FcCharSet*>(m_set));
}

bool SystemCoverage::holds(char32_t c) const {
    return m_set && FcCharSetHasChar(static_cast<const FcCharSet*>(m_set), c);
}

}  // namespace render
