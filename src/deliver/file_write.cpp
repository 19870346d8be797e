#include "deliver/file_write.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_links.h"
#include "core/os_error.h"
#include "output/output.h"

namespace deliver {

namespace fs = std::filesystem;

Result<void> write_all_and_close(int fd, const std::vector<std::uint8_t>& bytes) {
    // Chunks of 8 KiB, as a buffered writer would hand them to the system.
    constexpr std::size_t CHUNK = 8192;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, std::min(CHUNK, bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            return make_error("", core::system_error_text(e));
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0 && errno != EINTR) return make_error("", core::system_error_text(errno));
    return {};
}

namespace {

// Temporaries being written, for an exit that cannot wait for them. Never
// destroyed: writers may still run while the process ends.
struct InFlight {
    std::mutex mutex;
    std::set<std::string> temporaries;  // guarded by mutex
    bool stopped = false;               // guarded by mutex
    std::optional<fs::path> journal;    // guarded by mutex
    std::set<std::string> noted;        // folders already in the journal; guarded by mutex
};
InFlight& in_flight() {
    static InFlight* f = new InFlight;
    return *f;
}

// Appends `folder` to the journal once; the caller holds the lock.
void note_folder_locked(InFlight& f, const fs::path& folder) {
    if (!f.journal || !f.noted.insert(folder.string()).second) return;
    int fd = ::open(f.journal->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // NUL-separated: a folder name may hold a line feed.
    std::string entry = folder.string();
    entry.push_back('\0');
    (void)!::write(fd, entry.data(), entry.size());
    ::close(fd);
}

Error error_of(const char* key, int e) { return Error{key, core::system_error_text(e)}; }

}  // namespace

Result<Replacement> Replacement::begin(const fs::path& target, std::size_t max_name, fs::path* tried) {
    if (auto usable = output::check_path(target); !usable) return Error{"refused", usable.error().detail};
    Replacement r;
    r.m_destination = core::link_target(target);
    struct stat st {};
    const bool exists = ::stat(r.m_destination.c_str(), &st) == 0;
    // A file the user made read-only is not replaced behind their back
    // (checked on the bits, so that it holds for root too).
    if (exists && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return error_of("refused", EACCES);
    const std::size_t limit = std::min(max_name, output::name_limit(r.m_destination.parent_path()));
    r.m_temporary = output::temporary_path(r.m_destination, limit);
    if (tried) *tried = r.m_temporary;
    InFlight& f = in_flight();
    std::lock_guard lock(f.mutex);
    if (f.stopped) return error_of("refused", ECANCELED);
    note_folder_locked(f, r.m_temporary.parent_path().empty() ? fs::path(".") : r.m_temporary.parent_path());
    r.m_fd = ::open(r.m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    exists && S_ISREG(st.st_mode) ? 0600 : 0666);
    if (r.m_fd < 0) return error_of("create", errno);
    f.temporaries.insert(r.m_temporary.string());
    // The old file's mode, not the umask's: a 0600 picture stays private.
    if (exists && S_ISREG(st.st_mode) && ::fchmod(r.m_fd, st.st_mode & 07777) != 0) {
        const int e = errno;
        r.abandon();
        return error_of("create", e);
    }
    return r;
}

Replacement::Replacement(Replacement&& o) noexcept
    : m_destination(std::move(o.m_destination)), m_temporary(std::move(o.m_temporary)),
      m_fd(std::exchange(o.m_fd, -1)) {
    o.m_temporary.clear();
}

Replacement::~Replacement() { abandon(); }

void Replacement::abandon() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    if (m_temporary.empty()) return;
    InFlight& f = in_flight();
    std::lock_guard lock(f.mutex);
    if (f.temporaries.erase(m_temporary.string())) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

Result<void> Replacement::commit(const std::vector<std::uint8_t>& bytes) {
    if (m_fd < 0 || m_temporary.empty()) return error_of("write", EBADF);
    auto w = write_all_and_close(std::exchange(m_fd, -1), bytes);
    if (!w) {
        abandon();
        return Error{"write", w.error().detail};
    }
    InFlight& f = in_flight();
    std::lock_guard lock(f.mutex);
    // Cut by the exit: the temporary is gone already.
    if (!f.temporaries.erase(m_temporary.string())) {
        m_temporary.clear();
        return error_of("write", ECANCELED);
    }
    const fs::path temp = std::exchange(m_temporary, {});
    // A rename even over a hard-linked file: writing into it in place would
    // change the other names too, and a kill half-way would cut them all.
    if (::rename(temp.c_str(), m_destination.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return error_of("rename", e);
    }
    return {};
}

Result<void> replace_file(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    auto r = Replacement::begin(target);
    if (!r) return r.error();
    return r->commit(bytes);
}

void remove_temporaries_in_flight() {
    InFlight& f = in_flight();
    std::lock_guard lock(f.mutex);
    f.stopped = true;
    for (const auto& t : f.temporaries) ::unlink(t.c_str());
    f.temporaries.clear();
}

void note_folders_in(const fs::path& journal) {
    InFlight& f = in_flight();
    std::lock_guard lock(f.mutex);
    f.journal = journal;
    f.noted.clear();
}

namespace {

// The pid of a "<name>.<pid>.part" or "<name>.<n>.<pid>.part" file name, or none.
std::optional<pid_t> part_pid(const std::string& name) {
    constexpr std::string_view suffix = ".part";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const auto dot = stem.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == stem.size() || stem.size() - dot - 1 > 9) return std::nullopt;
    pid_t pid = 0;
    for (std::size_t i = dot + 1; i < stem.size(); ++i) {
        if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
        pid = pid * 10 + (stem[i] - '0');
    }
    if (pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

void remove_stale_parts(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = part_pid(it->path().filename().string());
        if (!pid || *pid == ::getpid()) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        // Only a process that surely does not exist: EPERM means it lives under another account.
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        ::unlink(it->path().c_str());
    }
}

void remove_stale_parts_noted(const fs::path& journal, const std::vector<fs::path>& also) {
    std::set<fs::path> folders(also.begin(), also.end());
    {
        std::ifstream in(journal, std::ios::binary);
        std::string entry;
        while (std::getline(in, entry, '\0'))
            if (!entry.empty()) folders.insert(entry);
    }
    for (const auto& folder : folders)
        if (!folder.empty()) remove_stale_parts(folder);
    (void)!::truncate(journal.c_str(), 0);
}

}  // namespace deliver

namespace deliver {

namespace {

struct Busy {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;  // guarded by mutex
};
Busy& busy() {
    static Busy* b = new Busy;  // never destroyed: workers may outlive exit
    return *b;
}

}  // namespace

WorkInFlight::WorkInFlight() {
    std::lock_guard lock(busy().mutex);
    ++busy().count;
}

WorkInFlight::~WorkInFlight() {
    Busy& b = busy();
    std::lock_guard lock(b.mutex);
    if (--b.count == 0) b.idle.notify_all();
}

void wait_work_in_flight() {
    Busy& b = busy();
    std::unique_lock lock(b.mutex);
    b.idle.wait(lock, [&] { return b.count == 0; });
}

}  // namespace deliver
