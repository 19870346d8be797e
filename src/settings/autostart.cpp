/*
 * Switches the session's autostart entry on or off by creating or deleting one desktop file; no
 * state is kept besides that file. Switching on resolves the running binary through /proc, quotes
 * its path for the Exec key and writes the file directly under its final name. Switching off only
 * unlinks it. The test for a switched-off entry works on text alone, and the migration uses it,
 * together with the path lookup and the writer, to take over an older entry.
 */
#include "settings/autostart.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings.h"
#include "core/os_error.h"
#include "core/private_folders.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace {

// Returns a view into the caller's text. Stripping the carriage return makes files with CRLF line
// ends work: "Hidden=true\r" gives the value "true".
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

Error os_error(int err) { return make_error("", core::system_error_text(err)); }

}  // namespace

std::optional<fs::path> Autostart::desktop_file_path() {
    auto cfg = settings::config_dir();
    if (!cfg) return std::nullopt;
    return *cfg / "autostart" / "orvanta.desktop";
}

Result<fs::path> Autostart::executable_path() {
    std::string buf(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return os_error(errno);
        // readlink neither terminates the text nor reports that it was cut, so a result that fills
        // the buffer may be incomplete. Only a shorter one is accepted; otherwise 4096 bytes
        // become 8192 and the link is read again.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    constexpr std::string_view suffix = " (deleted)";
    // Linux appends this suffix to the link text once the file has been unlinked: "/opt/orvanta
    // (deleted)" has 22 characters, and dropping the last 10 leaves "/opt/orvanta".
    if (buf.size() > suffix.size() && buf.compare(buf.size() - suffix.size(), suffix.size(), suffix) == 0) {
        struct stat self {}, named {};
        // A program really named "... (deleted)" is still the running file.
        if (::stat("/proc/self/exe", &self) == 0 && ::stat(buf.c_str(), &named) == 0 &&
            self.st_dev == named.st_dev && self.st_ino == named.st_ino)
            return fs::path(buf);
        std::string stripped = buf.substr(0, buf.size() - suffix.size());
        if (::access(stripped.c_str(), F_OK) == 0) return fs::path(stripped);
        return make_error("", "the program file was removed");
    }
    return fs::path(buf);
}

Result<std::string> Autostart::quote_exec(std::string_view exe) {
    // A line break would end the Exec line early and turn the rest of the path into a line of its
    // own.
    if (exe.find('\n') != std::string_view::npos || exe.find('\r') != std::string_view::npos)
        return make_error("", "line break in the path");
    if (!text::valid_utf8(exe)) return make_error("", "path is not valid UTF-8");
    std::string first;
    // First layer, the Exec key: these four characters need a backslash inside double quotes, and
    // a percent sign is doubled because a single one starts a field code.
    for (char c : exe) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') first += '\\';
        else if (c == '%') first += '%';
        first += c;
    }
    std::string out = "\"";
    // Second layer, the file's string escapes: each backslash is doubled again. /a$b becomes /a\$b
    // above and /a\\$b here; a backslash in the path ends up as four. Swapping the two passes
    // would give a different text.
    for (char c : first) {
        if (c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool Autostart::is_switched_off(std::string_view text) {
    // Keys count only inside the main group: lines before its header, or under another group's
    // header, are skipped.
    bool in_main = false;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        // A last line without a newline is still examined; the remaining text then becomes empty,
        // which ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.front() == '[') {
            in_main = line == "[Desktop Entry]";
            continue;
        }
        std::size_t eq = line.find('=');
        if (!in_main || eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string value = text::ascii_lower(trim(line.substr(eq + 1)));
        // The key must match exactly, while the value was lowered above. A commented line has "#"
        // in its key and so never matches. The first match decides, whatever follows.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return true;
    }
    return false;
}

Result<void> Autostart::write_desktop_file(const fs::path& file, const fs::path& exe) {
    // Quoting comes before the open, whose O_TRUNC would empty an existing entry, so a path that
    // cannot be quoted leaves the file as it was.
    auto quoted = quote_exec(exe.native());
    if (!quoted) return quoted.error();
    std::string text = "[Desktop Entry]\nType=Application\nName=Orvanta\nExec=" + *quoted +
                       "\nX-GNOME-Autostart-enabled=true\n";
    if (const int err = core::make_private_folders(file.parent_path())) return make_error("", std::system_category().message(err));
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return os_error(err);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return os_error(errno);
    return {};
}

Result<void> Autostart::set_enabled(bool on) {
    auto file = desktop_file_path();
    if (!file) return make_error("", "no configuration folder");
    if (!on) {
        // ENOTDIR means that a part of the folder path is not a folder, so no entry can exist
        // there either.
        if (::unlink(file->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return os_error(errno);
        return {};
    }
    auto exe = executable_path();
    if (!exe) return exe.error();
    return write_desktop_file(*file, *exe);
}
