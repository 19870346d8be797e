/*
 * Carries a predecessor's settings and autostart entry over to this program's own names. The
 * settings step runs first, then the autostart step; a failure in one is printed and does not stop
 * the other. An existing new file is never overwritten, which is what lets this run at every
 * start. The old settings file is only read, while the old autostart entry is deleted once it has
 * been replaced or found to be switched off.
 */
#include "settings/migration.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "settings/autostart.h"
#include "settings/settings.h"
#include "core/os_error.h"
#include "core/private_folders.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace {

// The predecessor's folder names: its configuration folder is spelled
// without the accent, its pictures folder with it (NFC).
constexpr const char* k_old_config_folder = "Pelmot";
constexpr const char* k_old_pictures_folder = "P\xc3\xa9lmot";

void settings_line(const std::string& why) {
    std::fprintf(stderr, "Orvanta : r\xc3\xa9glages de P\xc3\xa9lmot non repris (%s)\n", why.c_str());
}
void autostart_line(const std::string& why) {
    std::fprintf(stderr, "Orvanta : d\xc3\xa9marrage avec la session non repris (%s)\n", why.c_str());
}

// lstat looks at the name itself, so a symbolic link whose target is missing still counts as
// existing and is not replaced.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Writes through file.tmp and a rename; errno text on failure.
std::optional<std::string> write_replacing(const fs::path& file, const std::string& text) {
    if (const int err = core::make_private_folders(file.parent_path())) return std::system_category().message(err);
    // The temporary file lies beside the target, since rename cannot cross file systems.
    fs::path tmp = file;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return core::system_error_text(errno);
    std::size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close runs in either case, but its error is kept only if no write failed before it. The
    // rename below then happens only for a complete file, so the final name never shows a partial
    // text.
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return core::system_error_text(err);
    }
    // An empty result means success; callers treat a value as the reason for failure.
    return std::nullopt;
}

void migrate_settings() {
    auto cfg = settings::config_dir();
    auto new_file = Settings::path();
    if (!cfg || !new_file) return;
    if (exists_no_follow(*new_file)) return;
    const auto bytes = settings::read_small_file(*cfg / k_old_config_folder / "settings.json");
    if (!bytes) {
        // ENOENT is the ordinary case of a user without the older program, so it prints nothing.
        if (bytes.error() != ENOENT) settings_line(core::system_error_text(bytes.error()));
        return;
    }
    fs::path pictures = Settings::pictures_dir();
    // Both folders hang off the same pictures folder, so only an output folder at the
    // predecessor's place there is moved; one such as /data/shots is kept.
    std::string text = migrate::migrated_settings_text(*bytes, (pictures / k_old_pictures_folder).native(),
                                                       (pictures / "Orvanta").native());
    if (auto why = write_replacing(*new_file, text)) settings_line(*why);
}

bool migrate_autostart() {
    auto cfg = settings::config_dir();
    if (!cfg) return false;
    // Resolved before any entry is touched: without a path to write, the old entry stays as it is.
    auto exe = Autostart::executable_path();
    if (!exe) {
        autostart_line(exe.error().detail);
        return false;
    }
    fs::path new_entry = *cfg / "autostart" / "orvanta.desktop";
    fs::path old_entry = *cfg / "autostart" / "pelmot.desktop";
    if (!exists_no_follow(old_entry)) return false;
    // A failed removal is only printed and does not change what the function returns.
    auto remove_old = [&] {
        if (::unlink(old_entry.c_str()) != 0) autostart_line(core::system_error_text(errno));
    };
    // This also covers an earlier start that wrote the new entry but could not delete the old one:
    // the removal is tried again here.
    if (exists_no_follow(new_entry)) {
        remove_old();
        return false;
    }
    // An entry the user switched off stays off: no entry is the off state.
    if (const auto old_text = settings::read_small_file(old_entry); old_text && Autostart::is_switched_off(*old_text)) {
        // If this removal fails, the next start finds the same entry and reports it as switched
        // off again.
        remove_old();
        return true;
    }
    // The old entry goes only after the new one is written, so a failed write does not cost the
    // user the entry that still exists. An old entry that cannot be read also gets here and counts
    // as switched on.
    if (auto written = Autostart::write_desktop_file(new_entry, *exe); !written) {
        autostart_line(written.error().detail);
        return false;
    }
    remove_old();
    return false;
}

}  // namespace

std::string migrate::migrated_settings_text(const std::string& bytes, std::string_view old_pictures,
                                            std::string_view new_pictures) {
    if (!text::valid_utf8(bytes)) return bytes;
    // Plain json keeps object keys in a sorted map: the rewrite sorts them.
    nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
    // With exceptions turned off, malformed JSON gives a discarded value. Such text is passed on
    // unchanged, and the settings reader then tries to back it up and applies the defaults.
    if (doc.is_discarded() || !doc.is_object()) return bytes;
    auto it = doc.find("output_dir");
    // Empty and "." components are ignored, so "/p/./old/" equals "/p/old"; ".." is not resolved
    // and links are not followed.
    if (it == doc.end() || !it->is_string() || !settings::same_path(it->get_ref<const std::string&>(), old_pictures))
        return bytes;
    *it = std::string(new_pictures);
    // dump throws on a string that is not UTF-8. The input was checked above, but new_pictures is
    // a raw path that nothing here has checked; the original text is then returned.
    try {
        return doc.dump(2);
    } catch (const nlohmann::json::exception&) {
        return bytes;
    }
}

migrate::Outcome migrate::run() {
    Outcome out;
    migrate_settings();
    // Only this step has something to tell the caller; the settings step leaves its result in the
    // file that is read afterwards.
    out.predecessor_autostart_off = migrate_autostart();
    return out;
}
