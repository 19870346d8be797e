// PDF export, printing through a private PDF, and the desktop openers.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/local_time.h"
#include "deliver/deliver.h"
#include "deliver/file_write.h"
#include "i18n/i18n.h"
#include "output/output.h"
#include "core/about_info.h"
#include "platform/spawn.h"
#include "core/os_error.h"
#include "core/private_folders.h"


namespace deliver {

namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all come back as none, so print_folder simply moves on to its
// next choice.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0' || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

// HOME comes first, even a relative one, which print_folder then makes absolute. getpwuid_r
// returns 0 with `found` null when the account has no entry, hence both tests. The entry's strings
// live in `buf`, so the path has to be built before returning.
std::optional<fs::path> home_folder() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h);
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && pw.pw_dir && *pw.pw_dir)
        return fs::path(pw.pw_dir);
    return std::nullopt;
}

// Why the folder must not hold a print file; none when it may.
std::optional<std::string> folder_problem(const fs::path& folder) {
    struct stat st {};
    // lstat does not follow a link, so a symbolic link to a folder fails the next test.
    if (::lstat(folder.c_str(), &st) != 0) return core::system_error_text(errno);
    if (!S_ISDIR(st.st_mode)) return std::string("not a real folder");
    // Any group or other bit refuses the folder: 0700 passes, while 0750 leaves 0050 and is
    // refused.
    if ((st.st_mode & 0077) != 0) return std::string("readable by other accounts");
    auto owner = output::probe_owner(folder);
    if (!owner) owner = output::probe_owner(fs::temp_directory_path());
    if (owner && *owner != st.st_uid) return std::string("owned by another account");
    return std::nullopt;
}

// Must keep matching what print_file_name makes: 8 digits, a dash, 9 digits and a 4-character
// extension, 22 in all, as in 20240131-154502007.pdf. Digits are not checked to form a real date.
bool is_old_print_name(const std::string& n) {
    if (n.size() != 22) return false;
    for (int i = 0; i < 18; ++i) {
        if (i == 8) {
            if (n[8] != '-') return false;
        } else if (n[std::size_t(i)] < '0' || n[std::size_t(i)] > '9') {
            return false;
        }
    }
    std::string_view ext(n.data() + 18, 4);
    return ext == ".pdf" || ext == ".png";
}

// Best effort: a folder that cannot be listed or a file that cannot be removed does not stop the
// print.
void clean_old_prints(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    const std::time_t now = std::time(nullptr);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (!is_old_print_name(p.filename().string())) continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Strictly older than a day: at 86400 seconds a file stays, at 86401 it goes. A
        // modification time in the future gives a negative age and stays too.
        if (now - st.st_mtime > 86400) ::unlink(p.c_str());
    }
}

// A change of this layout must be carried into is_old_print_name, or old prints are no longer
// removed.
std::string print_file_name() {
    auto f = LocalDateTime::now().fields();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d%03d.pdf", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, f.millisecond);
    return buf;
}

// The print steps up to the started opener; the failure text otherwise.
Result<pid_t> print_and_open(const render::RenderDoc& doc) {
    SharedImage picture = render::flatten(doc);
    fs::path folder = print_folder();
    if (const int err = core::make_private_folders(folder)) return make_error("", core::system_error_text(err));
    // Checked after the creation step, since a folder that already stood there may have another
    // mode or owner.
    if (auto problem = folder_problem(folder)) return make_error("", folder.string() + ": " + *problem);
    clean_old_prints(folder);

    fs::path file = folder / print_file_name();
    // O_EXCL refuses a name already taken, a symbolic link included, so two prints in the same
    // millisecond cannot share a file: the second fails.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return make_error("", core::system_error_text(errno));
    // The descriptor is closed on success and failure alike, so only the partial file is left to
    // remove.
    if (auto w = write_all_and_close(fd, output::encode_pdf(picture)); !w) {
        ::unlink(file.c_str());
        return w.error();
    }
    // The PDF stays on disk because the opener reads it after this returns; a later print clears
    // it once it is over a day old.
    auto child = platform::spawn_child({"xdg-open", file.string()});
    if (!child) return make_error("", "xdg-open : " + child.error().detail);
    return child->pid;
}

// A relative path could read as an option or an address to the opener.
fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// The opener started and left to run; "xdg-open : <why>" when it could not start.
Result<void> open_detached(const std::string& target) {
    auto child = platform::spawn_child({"xdg-open", target});
    if (!child) return make_error("", "xdg-open : " + child.error().detail);
    // No callback is given, so a non-zero exit status goes unreported here, unlike in
    // print_worker.
    platform::reap_detached(child->pid);
    return {};
}

}  // namespace

// With XDG_RUNTIME_DIR=/run/user/1000 the result is /run/user/1000/orvanta-impression; the cache
// folder and then the temporary folder serve only when the earlier choices are missing.
fs::path print_folder() {
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime / "orvanta-impression";
    std::optional<fs::path> cache = absolute_env("XDG_CACHE_HOME");
    if (!cache) {
        auto home = home_folder();
        if (home) cache = absolute_path(*home) / ".cache";
    }
    if (cache) return *cache / "Orvanta" / "impression";
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return (ec ? fs::path("/tmp") : tmp) / "orvanta-impression";
}

void export_pdf_worker(fs::path target, render::RenderDoc doc, Notify notify) {
    SharedImage picture = render::flatten(doc);
    auto written = replace_file(target, output::encode_pdf(picture));
    if (written) notify({i18n::tr_args("app.pdf_exported", {target.string()})});
    else notify({i18n::tr_args("app.pdf_failed", {written.error().detail}), true});
}

void save_ai_answer_worker(fs::path target, std::string text, Notify notify) {
    // Through a temporary sibling: on a full disk the file being replaced stays whole.
    const Result<void> written = replace_file(target, std::vector<std::uint8_t>(text.begin(), text.end()));
    if (written) notify({i18n::tr_args("app.ai_saved", {target.string()})});
    else notify({i18n::tr_args("app.ai_save_failed", {written.error().detail}), true});
}

void print_worker(render::RenderDoc doc, Notify notify) {
    auto started = print_and_open(doc);
    if (!started) {
        notify({i18n::tr_args("app.print_failed", {started.error().detail}), true});
        return;
    }
    // Sent before the exit status is waited on, so a failure notice comes after it.
    notify({i18n::tr("app.print_opening")});
    // `notify` is captured by copy, so the callback does not depend on this function's own
    // parameter still existing.
    platform::reap_detached(*started, [notify](int status) {
        if (status == 0) return;
        notify({i18n::tr_args("app.print_failed", {i18n::tr_args("capture.print_refused", {std::to_string(status)})}),
                true});
    });
}

Result<void> open_folder(const fs::path& path) {
    fs::path p = absolute_path(path);
    std::error_code ec;
    // A missing path is no directory either, so /a/b.png opens /a whether or not the file exists.
    // The root is its own parent and stays as it is.
    if (!fs::is_directory(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    return open_detached(p.string());
}

// The result is dropped: an opener that cannot start gives no message.
void open_web_site() { (void)open_detached(std::string(core::kWebSite)); }

}  // namespace deliver
