#include "deliver/file_write.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/file_links.h"
#include "core/file_trust.h"
#include "core/fresh_file.h"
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
    std::optional<fs::path> record;     // where temporaries are noted; guarded by mutex
    bool record_given_up = false;       // its lock stayed taken: nothing is noted any more; guarded by mutex
};
InFlight& in_flight() {
    static InFlight* f = new InFlight;
    return *f;
}

Error error_of(const char* key, int e) { return Error{key, core::system_error_text(e)}; }

// [SECTION] The record of temporaries ----------------------------------------

// One temporary as the record notes it: the process that made it, the file
// it made (so that a different file put at that name is left alone)
// and its absolute path.
struct Noted {
    pid_t pid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
};

template <typename T>
bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Entries "<pid> <dev> <ino> <path>" each ended by a NUL (a path may hold
// any other byte). An entry that does not read so is dropped, never acted on.
std::vector<Noted> parse_record(std::string_view text) {
    std::vector<Noted> out;
    while (!text.empty()) {
        const auto end = text.find('\0');
        std::string_view entry = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string_view fields[3];
        bool whole = true;
        for (auto& field : fields) {
            const auto space = entry.find(' ');
            if (space == std::string_view::npos) {
                whole = false;
                break;
            }
            field = entry.substr(0, space);
            entry.remove_prefix(space + 1);
        }
        Noted n;
        std::uint64_t dev = 0, ino = 0;
        if (!whole || !parse_number(fields[0], n.pid) || n.pid <= 0 || !parse_number(fields[1], dev) ||
            !parse_number(fields[2], ino) || entry.empty() || entry.front() != '/')
            continue;
        n.dev = dev_t(dev);
        n.ino = ino_t(ino);
        n.path = std::string(entry);
        out.push_back(std::move(n));
    }
    return out;
}

std::vector<std::uint8_t> format_record(const std::vector<Noted>& entries) {
    std::string text;
    for (const Noted& n : entries) {
        text += std::to_string(n.pid) + ' ' + std::to_string(std::uint64_t(n.dev)) + ' ' +
                std::to_string(std::uint64_t(n.ino)) + ' ' + n.path;
        text.push_back('\0');
    }
    return {text.begin(), text.end()};
}

// How long a step waits for the record's lock. Only another start or exit
// of the program takes it, for a few milliseconds; a process that holds it
// longer must not stall the start, every save and the exit behind it.
constexpr std::chrono::milliseconds kRecordLockPatience{1000};
// A record holds the temporaries of the saves in flight, a few hundred
// bytes each; a larger one is damaged, and reading it whole would hold the
// start (and the save lock) for as long as it takes to read.
constexpr off_t kRecordLimit = 1 << 20;

// Takes the lock on `fd` by tries until `until`. 0, EWOULDBLOCK when it
// stayed taken, or the error of a system without locks on this file.
int lock_until(int fd, std::chrono::steady_clock::time_point until) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (std::chrono::steady_clock::now() >= until) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A record another account made, or may write, could name any file: it
// is never acted on.
bool trusted_record(int fd, const struct stat& st) {
    return S_ISREG(st.st_mode) && core::trust_of(core::ownership_of(fd, st), ::geteuid()) == core::Trust::Own;
}

// The record opened and locked against other processes that write it. It
// is replaced whole by a rename, so a lock that was waited for on a file
// replaced meanwhile is taken again on the new one.
class LockedRecord {
public:
    explicit LockedRecord(const fs::path& path) : m_path(path) {
        const auto until = std::chrono::steady_clock::now() + kRecordLockPatience;
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
            if (fd < 0) {
                m_error = errno;
                return;
            }
            const int locked = lock_until(fd, until);
            struct stat held {}, named {};
            const bool stated = locked != EWOULDBLOCK && ::fstat(fd, &held) == 0;
            if (!stated || !S_ISREG(held.st_mode)) {
                m_timed_out = locked == EWOULDBLOCK;
                if (!m_timed_out) m_error = stated ? kNotRegular : errno;
                ::close(fd);
                return;
            }
            const bool same = ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                              held.st_ino == named.st_ino;
            // A system without locks on this file gets the record unlocked.
            if (same || locked != 0) {
                m_fd = fd;
                m_trusted = trusted_record(fd, held);
                m_oversized = held.st_size > kRecordLimit;
                return;
            }
            ::close(fd);
            if (std::chrono::steady_clock::now() >= until) {
                m_timed_out = true;
                return;
            }
        }
    }
    ~LockedRecord() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LockedRecord(const LockedRecord&) = delete;
    LockedRecord& operator=(const LockedRecord&) = delete;

    bool ok() const { return m_fd >= 0; }
    // The lock stayed with another process for the whole patience.
    bool timed_out() const { return m_timed_out; }
    // Why the record could not be opened as a regular file: an errno, or
    // kNotRegular (0: it was, or the lock timed out).
    static constexpr int kNotRegular = -1;
    int error() const { return m_error; }
    // Larger than a record can grow: damaged, read as empty and replaced.
    bool oversized() const { return m_oversized; }

    // The entries; none from a record that is not the user's own.
    std::vector<Noted> read() const {
        if (!m_trusted || m_oversized) return {};
        std::string text;
        char buf[8192];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(m_fd, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, std::size_t(n));
            at += n;
        }
        return parse_record(text);
    }

    // Replaces the record whole: a kill half-way leaves the old one, and
    // whatever stands at the new one's name is replaced, never written into.
    void write(const std::vector<Noted>& entries) const {
        const auto bytes = format_record(entries);
        (void)core::make_fresh_file(m_path, {m_path.string() + ".new", 0600, std::nullopt, false}, [&](int fd) {
            return core::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        });
    }

private:
    fs::path m_path;
    int m_fd = -1;
    bool m_trusted = false;
    bool m_timed_out = false;
    bool m_oversized = false;
    int m_error = 0;
};

// Stops noting temporaries for the rest of the run, said once: the record's
// lock stayed with another process.
void give_up_record_locked(InFlight& f, const fs::path& record) {
    if (!f.record_given_up)
        std::fprintf(stderr,
                     "Orvanta : %s stays locked by another process; the temporary files of saves are not recorded "
                     "for this run.\n",
                     record.c_str());
    f.record.reset();
    f.record_given_up = true;
}

std::string absolute_text(const fs::path& path) {
    std::error_code ec;
    const fs::path whole = fs::absolute(path, ec);
    return ec ? std::string() : whole.string();
}

// Notes the temporary `fd` was made as; the caller holds the lock.
void note_locked(InFlight& f, int fd, const fs::path& temporary) {
    struct stat st {};
    if (!f.record || ::fstat(fd, &st) != 0) return;
    Noted n{::getpid(), st.st_dev, st.st_ino, absolute_text(temporary)};
    if (n.path.empty()) return;
    LockedRecord record(*f.record);
    if (record.timed_out()) give_up_record_locked(f, *f.record);
    if (!record.ok()) return;
    auto entries = record.read();
    entries.push_back(std::move(n));
    record.write(entries);
}

// Drops this process's entries for `temporaries` (put in place or removed);
// the caller holds the lock.
void drop_locked(InFlight& f, const std::vector<fs::path>& temporaries) {
    if (!f.record || temporaries.empty()) return;
    std::set<std::string> gone;
    for (const auto& t : temporaries) gone.insert(absolute_text(t));
    LockedRecord record(*f.record);
    if (record.timed_out()) give_up_record_locked(f, *f.record);
    if (!record.ok()) return;
    auto entries = record.read();
    const pid_t self = ::getpid();
    const auto dropped = std::erase_if(entries, [&](const Noted& n) { return n.pid == self && gone.count(n.path); });
    if (dropped > 0) record.write(entries);
}

// Whether the process that noted `n` may still be writing it. Only a
// process that surely does not exist counts as gone: EPERM means it lives
// under another account.
bool writer_may_live_locked(const InFlight& f, const Noted& n) {
    if (n.pid == ::getpid())
        return std::any_of(f.temporaries.begin(), f.temporaries.end(),
                           [&](const std::string& t) { return absolute_text(t) == n.path; });
    return ::kill(n.pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

// [SECTION] Replacing a file ------------------------------------------------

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
    r.m_fd = ::open(r.m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    exists && S_ISREG(st.st_mode) ? 0600 : 0666);
    if (r.m_fd < 0) return error_of("create", errno);
    f.temporaries.insert(r.m_temporary.string());
    note_locked(f, r.m_fd, r.m_temporary);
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
    if (f.temporaries.erase(m_temporary.string())) {
        ::unlink(m_temporary.c_str());
        drop_locked(f, {m_temporary});
    }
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
    const int e = ::rename(temp.c_str(), m_destination.c_str()) == 0 ? 0 : errno;
    if (e != 0) ::unlink(temp.c_str());
    drop_locked(f, {temp});
    if (e != 0) return error_of("rename", e);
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
    std::vector<fs::path> removed;
    for (const auto& t : f.temporaries) {
        ::unlink(t.c_str());
        removed.emplace_back(t);
    }
    f.temporaries.clear();
    drop_locked(f, removed);
}

// [SECTION] The start's sweep -----------------------------------------------

void record_temporaries_in(const fs::path& record) {
    InFlight& f = in_flight();
    std::lock_guard lock(f.mutex);
    if (!f.record_given_up) f.record = record;
}

void remove_temporaries_of_ended_writes(const fs::path& record) {
    InFlight& f = in_flight();
    std::lock_guard lock(f.mutex);
    LockedRecord locked(record);
    if (locked.timed_out()) give_up_record_locked(f, record);
    if (!locked.ok()) {
        // Said at the start, once: saves go on, but a killed one's temporary
        // is left. A missing folder is the folder's to say, and is made later.
        const int err = locked.error();
        if (err != 0 && err != ENOENT && err != ENOTDIR) {
            std::fprintf(stderr,
                         "Orvanta : %s cannot be used (%s); the temporary files of saves are not recorded for this "
                         "run.\n",
                         record.c_str(),
                         err == LockedRecord::kNotRegular ? "not a regular file" : core::system_error_text(err).c_str());
            f.record.reset();
            f.record_given_up = true;
        }
        return;
    }
    if (locked.oversized())
        std::fprintf(stderr, "Orvanta : %s is larger than a record can be and is taken as empty.\n", record.c_str());
    auto entries = locked.read();
    const auto dropped = std::erase_if(entries, [&](const Noted& n) {
        if (writer_may_live_locked(f, n)) return false;
        struct stat st {};
        if (::lstat(n.path.c_str(), &st) != 0) return errno == ENOENT;
        // Not the file that process made, not a name it makes for its
        // temporaries, or not the user's: never ours to remove.
        if (!S_ISREG(st.st_mode) || st.st_dev != n.dev || st.st_ino != n.ino || st.st_uid != ::geteuid() ||
            !output::is_temporary_name(fs::path(n.path).filename().string(), n.pid))
            return true;
        return ::unlink(n.path.c_str()) == 0 || errno == ENOENT;
    });
    if (dropped > 0 || locked.oversized()) locked.write(entries);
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
