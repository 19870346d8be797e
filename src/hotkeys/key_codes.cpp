// The accepted key code names and their X key symbols. Codes with no key
// symbol (Fn, Unidentified...) parse but cannot be grabbed.

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_KATAKANA
#define XK_KOREAN
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <unordered_map>

#include "hotkeys/key_codes.h"

#include "core/text.h"

namespace hotkeys::detail {

namespace {

// Builds one table of key codes and finds an entry from an upper-cased name. The generated
// families (letters, digits, F keys, keypad digits, Lang keys) go in first, then the named list. A
// map from upper-case name to position follows, and short forms are added to it as further names
// for positions that already exist. The first call to either accessor builds all of this, and
// later calls only read it. Callers keep the position rather than the name, so the order of the
// building steps decides the numbers inside shortcut ids.
struct Named {
    const char* name;
    std::uint32_t keysym;
};

// Each row gets an index of its own, even when two rows share a key symbol, as MediaPlay and
// MediaPlayPause do. Two spellings that must count as the same shortcut therefore belong together
// through kAliases, not through a second row here. Names have to differ after ASCII upper-casing,
// because the map keeps only the first of two equal ones.
constexpr Named kNamed[] = {
    {"Backquote", XK_grave}, {"Backslash", XK_backslash}, {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright}, {"Comma", XK_comma}, {"Equal", XK_equal}, {"Minus", XK_minus},
    {"Period", XK_period}, {"Quote", XK_apostrophe}, {"Semicolon", XK_semicolon}, {"Slash", XK_slash},
    {"Abort", XK_Cancel}, {"Again", XK_Redo}, {"AltLeft", XK_Alt_L}, {"AltRight", XK_Alt_R},
    {"ArrowDown", XK_Down}, {"ArrowLeft", XK_Left}, {"ArrowRight", XK_Right}, {"ArrowUp", XK_Up},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume}, {"AudioVolumeMute", XF86XK_AudioMute},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume}, {"Backspace", XK_BackSpace},
    {"BrightnessDown", XF86XK_MonBrightnessDown}, {"BrightnessUp", XF86XK_MonBrightnessUp},
    {"BrowserBack", XF86XK_Back}, {"BrowserFavorites", XF86XK_Favorites}, {"BrowserForward", XF86XK_Forward},
    {"BrowserHome", XF86XK_HomePage}, {"BrowserRefresh", XF86XK_Refresh}, {"BrowserSearch", XF86XK_Search},
    {"BrowserStop", XF86XK_Stop}, {"CapsLock", XK_Caps_Lock}, {"ContextMenu", XK_Menu},
    {"ControlLeft", XK_Control_L}, {"ControlRight", XK_Control_R}, {"Convert", XK_Henkan},
    {"Copy", XF86XK_Copy}, {"Cut", XF86XK_Cut}, {"Delete", XK_Delete}, {"DisplayToggleIntExt", XF86XK_Display},
    {"Eject", XF86XK_Eject}, {"End", XK_End}, {"Enter", XK_Return}, {"Escape", XK_Escape}, {"Find", XK_Find},
    {"Fn", 0}, {"FnLock", 0}, {"Help", XK_Help}, {"Hiragana", XK_Hiragana}, {"Home", XK_Home},
    {"Hyper", XK_Hyper_L}, {"Insert", XK_Insert}, {"IntlBackslash", XK_less}, {"IntlRo", 0}, {"IntlYen", XK_yen},
    {"KanaMode", XK_Hiragana_Katakana}, {"Katakana", XK_Katakana},
    {"KeyboardBacklightToggle", XF86XK_KbdLightOnOff}, {"KeyboardLayoutSelect", 0},
    {"LaunchApp1", XF86XK_MyComputer}, {"LaunchApp2", XF86XK_Calculator}, {"LaunchAssistant", 0},
    {"LaunchControlPanel", 0}, {"LaunchMail", XF86XK_Mail}, {"LaunchMediaPlayer", XF86XK_AudioMedia},
    {"LaunchScreenSaver", XF86XK_ScreenSaver}, {"MailForward", XF86XK_MailForward}, {"MailReply", XF86XK_Reply},
    {"MailSend", XF86XK_Send}, {"MediaFastForward", XF86XK_AudioForward}, {"MediaPause", XF86XK_AudioPause},
    {"MediaPlay", XF86XK_AudioPlay}, {"MediaPlayPause", XF86XK_AudioPlay}, {"MediaRecord", XF86XK_AudioRecord},
    {"MediaRewind", XF86XK_AudioRewind}, {"MediaSelect", XF86XK_AudioMedia}, {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext}, {"MediaTrackPrevious", XF86XK_AudioPrev}, {"MetaLeft", XK_Super_L},
    {"MetaRight", XK_Super_R}, {"MicrophoneMuteToggle", XF86XK_AudioMicMute}, {"NonConvert", XK_Muhenkan},
    {"NumLock", XK_Num_Lock}, {"NumpadAdd", XK_KP_Add}, {"NumpadBackspace", 0}, {"NumpadClear", XK_Clear},
    {"NumpadClearEntry", 0}, {"NumpadComma", XK_KP_Separator}, {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide}, {"NumpadEnter", XK_KP_Enter}, {"NumpadEqual", XK_KP_Equal},
    {"NumpadHash", 0}, {"NumpadMemoryAdd", 0}, {"NumpadMemoryClear", 0}, {"NumpadMemoryRecall", 0},
    {"NumpadMemoryStore", 0}, {"NumpadMemorySubtract", 0}, {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadParenLeft", 0}, {"NumpadParenRight", 0}, {"NumpadStar", XK_KP_Multiply},
    {"NumpadSubtract", XK_KP_Subtract}, {"Open", XF86XK_Open}, {"PageDown", XK_Page_Down}, {"PageUp", XK_Page_Up},
    {"Paste", XF86XK_Paste}, {"Pause", XK_Pause}, {"Plus", XK_plus}, {"Power", XF86XK_PowerOff}, {"PrintScreen", XK_Print},
    {"PrivacyScreenToggle", 0}, {"Props", 0}, {"Resume", 0}, {"ScrollLock", XK_Scroll_Lock},
    {"Select", XK_Select}, {"SelectTask", 0}, {"ShiftLeft", XK_Shift_L}, {"ShiftRight", XK_Shift_R},
    {"ShowAllWindows", 0}, {"Sleep", XF86XK_Sleep}, {"Space", XK_space}, {"Super", XK_Super_L},
    {"Suspend", XF86XK_Suspend}, {"Tab", XK_Tab}, {"Turbo", 0}, {"Undo", XK_Undo}, {"Unidentified", 0},
    {"WakeUp", XF86XK_WakeUp}, {"ZoomToggle", 0},
    // Unshifted keys of some layouts (German) that no code above gives;
    // written as the character, so a stored text reads as the key's cap.
    {"#", XK_numbersign}, {"ß", XK_ssharp}, {"Ä", XK_adiaeresis}, {"Ö", XK_odiaeresis}, {"Ü", XK_udiaeresis},
};

// The keypad's keys with NumLock off, by digit; the point's is KP_Delete.
constexpr std::uint32_t kKeypadTwins[] = {XK_KP_Insert, XK_KP_End,   XK_KP_Down, XK_KP_Next, XK_KP_Left,
                                          XK_KP_Begin,  XK_KP_Right, XK_KP_Home, XK_KP_Up,   XK_KP_Prior};

// Short forms and other spellings, upper case, with the code they name.
constexpr std::pair<const char*, const char*> kAliases[] = {
    {"`", "Backquote"}, {"\\", "Backslash"}, {"[", "BracketLeft"}, {"]", "BracketRight"}, {",", "Comma"},
    {"=", "Equal"}, {"-", "Minus"}, {".", "Period"}, {"'", "Quote"}, {";", "Semicolon"}, {"/", "Slash"},
    {"UP", "ArrowUp"}, {"DOWN", "ArrowDown"}, {"LEFT", "ArrowLeft"}, {"RIGHT", "ArrowRight"}, {"ESC", "Escape"},
    {"PAUSEBREAK", "Pause"}, {"MENU", "ContextMenu"}, {"NUMADD", "NumpadAdd"}, {"NUMPLUS", "NumpadAdd"}, {"NUMPADPLUS", "NumpadAdd"},
    {"NUMCLEAR", "NumpadClear"}, {"NUMDECIMAL", "NumpadDecimal"}, {"NUMDIVIDE", "NumpadDivide"},
    {"NUMENTER", "NumpadEnter"}, {"NUMEQUAL", "NumpadEqual"}, {"NUMMULTIPLY", "NumpadMultiply"},
    {"NUMSUBTRACT", "NumpadSubtract"}, {"VOLUMEDOWN", "AudioVolumeDown"}, {"VOLUMEUP", "AudioVolumeUp"},
    {"VOLUMEMUTE", "AudioVolumeMute"}, {"MEDIATRACKPREV", "MediaTrackPrevious"},
    {"LAUNCHAPPLICATION1", "LaunchApp1"}, {"MYCOMPUTER", "LaunchApp1"},
    {"LAUNCHAPPLICATION2", "LaunchApp2"}, {"CALCULATOR", "LaunchApp2"},
    {"ä", "Ä"}, {"ö", "Ö"}, {"ü", "Ü"},  // the upper-casing above is ASCII only
};

struct Tables {
    // Must not grow or move once built: every parsed Shortcut holds a string_view into a name
    // stored here.
    std::vector<KeyCodeInfo> codes;
    // Several names may lead to one index: "ESCAPE" and "ESC" give the same entry, and so the same
    // shortcut id.
    std::unordered_map<std::string, std::size_t> by_upper_name;

    // The order matters twice. The add calls fix the indices, and the map of code names must be
    // complete before the first alias, which looks its target up there.
    Tables() {
        const auto add = [&](std::string name, std::uint32_t keysym, std::uint32_t twin = 0) {
            codes.push_back({std::move(name), keysym, twin});
        };
        // The symbols from XK_a to XK_z are consecutive, as are the digits, F keys and keypad
        // digits below, so adding i is enough: i = 2 gives KeyC with XK_c at index 2.
        for (int i = 0; i < 26; ++i) add(std::string("Key") + char('A' + i), XK_a + i);
        // Letters took indices 0 to 25, so Digit0 is at 26 and Digit7 at 33.
        for (int i = 0; i < 10; ++i) add("Digit" + std::to_string(i), XK_0 + i);
        for (int i = 0; i < 35; ++i) add("F" + std::to_string(i + 1), XK_F1 + i);
        // Each keypad digit carries a second symbol, the one its key gives with NumLock off:
        // Numpad7 has XK_KP_7 and XK_KP_Home. The manager looks up the keys of both.
        for (int i = 0; i < 10; ++i) add("Numpad" + std::to_string(i), XK_KP_0 + i, kKeypadTwins[i]);
        constexpr std::uint32_t kLang[] = {XK_Hangul, XK_Hangul_Hanja, XK_Katakana, XK_Hiragana, XK_Zenkaku_Hankaku};
        for (int i = 0; i < 5; ++i) add("Lang" + std::to_string(i + 1), kLang[i]);
        // Named has no field for a twin, so the keypad's point, the one named key that needs one,
        // is picked out here. The string_view makes this a comparison of text; two const char
        // pointers would compare addresses.
        for (const Named& n : kNamed) add(n.name, n.keysym, std::string_view(n.name) == "NumpadDecimal" ? XK_KP_Delete : 0);
        // Runs after all codes are in, so an index stored here is final. Only ASCII letters
        // change: "PrintScreen" is stored as "PRINTSCREEN", while "Ä" keeps its bytes.
        for (std::size_t i = 0; i < codes.size(); ++i) by_upper_name.emplace(text::ascii_upper(codes[i].name), i);
        // The target is found with at(), which throws when the code does not exist, so a misspelt
        // target in kAliases shows up the first time the table is used. An alias equal to a name
        // already in the map changes nothing, since emplace does not overwrite.
        const auto alias = [&](std::string name, std::string_view code) {
            by_upper_name.emplace(std::move(name), by_upper_name.at(text::ascii_upper(code)));
        };
        // A bare letter stands for its key: "C" leads to the index of KeyC.
        for (int i = 0; i < 26; ++i) alias(std::string(1, char('A' + i)), std::string("Key") + char('A' + i));
        // A bare digit means the main row and the NUM prefix the keypad: "7" gives Digit7, "NUM7"
        // gives Numpad7.
        for (int i = 0; i < 10; ++i) {
            alias(std::to_string(i), "Digit" + std::to_string(i));
            alias("NUM" + std::to_string(i), "Numpad" + std::to_string(i));
        }
        // These names enter the map exactly as written, while the text looked up has been
        // upper-cased, so an alias with a lower-case ASCII letter would not be found.
        for (const auto& [name, code] : kAliases) alias(name, code);
    }
};

// A local static is initialised once even when two threads arrive together. That matters because
// shortcuts are parsed on the caller's thread while the manager's thread reads the same table when
// it grabs keys.
const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

const std::vector<KeyCodeInfo>& key_codes() { return tables().codes; }

// The match is exact and the caller does the upper-casing: "ESC" is found, "esc" is not.
std::optional<std::size_t> key_code_index(std::string_view upper_name) {
    const auto& map = tables().by_upper_name;
    const auto it = map.find(std::string(upper_name));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace hotkeys::detail
