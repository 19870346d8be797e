/*
 * Starts threads named from a table of roles, and shares bands of work among a pool of them.
 * start_thread asks the refusal hook first, then makes a thread that names itself before it runs
 * its body; the pool's helpers start the same way. In BandPool, run queues a Job that lives on the
 * caller's stack. Caller and helpers claim band numbers under m_mutex but run the bands outside
 * it, and the job's unfinished count tells the caller when it may return.
 */
#include "core/threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace core {
namespace {

using R = ThreadRole;

// The position is the role's number, which the lookups below use as index. "orvanta-clipboard" has
// 17 bytes, over the kernel's 15, hence "orv-clipboard" with 13.
constexpr std::array<ThreadName, 28> kThreads{{
    {R::Capture, "orvanta-capture", "orvanta-capture"},
    {R::Deliver, "orvanta-deliver", "orvanta-deliver"},
    {R::Clipboard, "orvanta-clipboard", "orv-clipboard"},
    {R::ClipboardOwner, "orvanta-paste", "orvanta-paste"},
    {R::Hotkeys, "orvanta-hotkeys", "orvanta-hotkeys"},
    {R::Tray, "orvanta-tray", "orvanta-tray"},
    {R::Instance, "orvanta-instance", "orv-instance"},
    {R::Signals, "orvanta-signals", "orv-signals"},
    {R::Update, "orvanta-update", "orvanta-update"},
    {R::AiCheck, "orvanta-ai-check", "orv-ai-check"},
    {R::Ai, "orvanta-ai", "orvanta-ai"},
    {R::AiTest, "orvanta-ai-test", "orvanta-ai-test"},
    {R::AiModels, "orvanta-ai-models", "orv-ai-models"},
    {R::Keyring, "orvanta-keyring", "orvanta-keyring"},
    {R::KeyringCall, "orvanta-keycall", "orvanta-keycall"},
    {R::Open, "orvanta-open", "orvanta-open"},
    {R::Browse, "orvanta-browse", "orvanta-browse"},
    {R::Dialog, "orvanta-dialog", "orvanta-dialog"},
    {R::Filters, "orvanta-filters", "orvanta-filters"},
    {R::Bands, "orvanta-bands", "orvanta-bands"},
    {R::Grab, "orvanta-grab", "orvanta-grab"},
    {R::Export, "orvanta-export", "orvanta-export"},
    {R::Print, "orvanta-print", "orvanta-print"},
    {R::AiSave, "orvanta-ai-save", "orvanta-ai-save"},
    {R::ChildWait, "orvanta-wait", "orvanta-wait"},
    {R::ColorScheme, "orvanta-scheme", "orvanta-scheme"},
    {R::KeyMaps, "orvanta-keymaps", "orvanta-keymaps"},
    {R::SessionBus, "orvanta-bus", "orvanta-bus"},
}};

// A row out of place would give a thread another role's name. Checked while compiling, so a role
// inserted before SessionBus without its row stops the build.
constexpr bool rows_in_role_order() {
    for (std::size_t i = 0; i < kThreads.size(); ++i)
        if (std::size_t(kThreads[i].role) != i) return false;
    return std::size_t(kThreads.back().role) == std::size_t(R::SessionBus);
}
static_assert(rows_in_role_order(), "one row per ThreadRole, in its order");

void name_this_thread(ThreadRole role) {
    // The copy into a string supplies the ending NUL that the C call needs and a string_view does
    // not promise.
    pthread_setname_np(pthread_self(), std::string(kernel_thread_name(role)).c_str());
}

}  // namespace

std::span<const ThreadName> thread_table() { return kThreads; }

std::string_view thread_name(ThreadRole role) { return kThreads[std::size_t(role)].name; }

std::string_view kernel_thread_name(ThreadRole role) { return kThreads[std::size_t(role)].kernel; }

namespace {

struct Refusal {
    std::atomic<bool> set{false};
    std::mutex mutex;
    std::function<bool(ThreadRole)> refuse;  // guarded by mutex
};

Refusal& refusal() {
    static Refusal* r = new Refusal;  // never destroyed: threads may start during exit
    return *r;
}

bool refused(ThreadRole role) {
    Refusal& r = refusal();
    // With no hook set, a thread start costs one atomic load and no lock.
    if (!r.set.load()) return false;
    std::lock_guard lock(r.mutex);
    // Tested again under the lock, as the hook may have been cleared since the load. It runs with
    // the mutex held, so it must not start threads or change the hook itself.
    return r.refuse && r.refuse(role);
}

}  // namespace

void refuse_thread_starts(std::function<bool(ThreadRole)> refuse) {
    Refusal& r = refusal();
    std::lock_guard lock(r.mutex);
    // Read before the move below, which leaves the function's state unspecified.
    r.set.store(bool(refuse));
    r.refuse = std::move(refuse);
}

std::optional<std::thread> start_thread(ThreadRole role, std::function<void()> body, std::string* why) {
    if (refused(role)) {
        if (why) *why = std::system_category().message(EAGAIN);
        return std::nullopt;
    }
    try {
        // The catch covers only the start: an exception that leaves body on the new thread ends
        // the process through std::terminate.
        return std::thread([role, body = std::move(body)] {
            name_this_thread(role);
            body();
        });
    } catch (const std::system_error& e) {
        if (why) *why = e.code().message();
        return std::nullopt;
    }
}

bool start_detached(ThreadRole role, std::function<void()> body, std::string* why) {
    auto t = start_thread(role, std::move(body), why);
    if (!t) return false;
    // Without this, destroying the still joinable handle would call std::terminate.
    t->detach();
    return true;
}

unsigned worker_count() {
    static const unsigned count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // Counts the processors in this process's affinity mask, which may be fewer than the
        // machine has: bound to 2 of 8, it gives 2.
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            const int n = CPU_COUNT(&set);
            if (n > 0) return unsigned(n);
        }
        const unsigned hw = std::thread::hardware_concurrency();
        return hw ? hw : 1u;
    }();
    return count;
}

namespace {

// A few threads kept for bands of work, started on first use. A caller
// hands its bands out one at a time and takes them itself as well.
class BandPool {
public:
    static BandPool& get() {
        static BandPool* pool = new BandPool;  // never destroyed: its threads wait on it until exit
        return *pool;
    }

    void run(unsigned bands, void (*fn)(void*, unsigned), void* ctx) {
        // The queue holds a pointer to this local, so run must not return while a helper uses it.
        // bands must be at least 1, since claim unqueues a job only when it hands out its last
        // band.
        Job job{fn, ctx, bands, 0, bands, {}};
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(&job);
        }
        // The caller takes one share, so 4 bands wake at most 3 helpers, and 16 bands with 3
        // helpers also wake 3. A busy helper misses nothing: it looks at the queue again before it
        // sleeps.
        for (unsigned i = 1; i < std::min(bands, m_threads + 1); ++i) m_work.notify_one();
        for (unsigned k;;) {
            {
                std::lock_guard lock(m_mutex);
                if (!claim(job, k)) break;
            }
            fn(ctx, k);
            std::lock_guard lock(m_mutex);
            --job.unfinished;
        }
        std::unique_lock lock(m_mutex);
        // No band is left to claim, but helpers may still be running theirs.
        job.done.wait(lock, [&] { return job.unfinished == 0; });
    }

private:
    struct Job {
        void (*fn)(void*, unsigned);
        void* ctx;
        unsigned bands, next, unfinished;
        std::condition_variable done;
    };

    BandPool() {
        // One less for the caller: 8 processors give 7 helpers, 64 give 15, and 1 gives none.
        // worker_count is at least 1, so this cannot wrap.
        const unsigned want = std::min(worker_count(), 16u) - 1;
        for (unsigned i = 0; i < want; ++i) {
            // Detached: the pool is never destroyed and its helpers wait on it until exit.
            if (!start_detached(ThreadRole::Bands, [this] { serve(); })) break;  // fewer helpers: callers take more bands
            ++m_threads;
        }
    }

    // Under m_mutex. A job leaves the queue with its last band handed out.
    bool claim(Job& job, unsigned& k) {
        if (job.next == job.bands) return false;
        k = job.next++;
        // Keeps the rule serve relies on: a queued job has at least one band left.
        if (job.next == job.bands) m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &job));
        return true;
    }

    void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return !m_jobs.empty(); });
            Job& job = *m_jobs.front();
            unsigned k = 0;
            // Cannot fail here, as the lock has been held since the job was seen in the queue. The
            // reference stays valid after the unlock because unfinished still counts this band.
            claim(job, k);
            lock.unlock();
            job.fn(job.ctx, k);
            lock.lock();
            // Notified under the lock: the caller cannot return and free the
            // job before this thread lets go of it.
            if (--job.unfinished == 0) job.done.notify_one();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<Job*> m_jobs;
    unsigned m_threads = 0;
};

}  // namespace

void run_bands_on_pool(unsigned bands, void (*fn)(void*, unsigned), void* ctx) { BandPool::get().run(bands, fn, ctx); }

std::pair<int, int> band_rows(int rows, unsigned bands, unsigned k) {
    // Rounded up, so 10 rows in 4 bands make 3, 3, 3 and 1, and 5 rows make 2, 2, 1 and 0. bands
    // must not be 0; the wide type keeps the sum and per * k from overflowing int.
    const long long per = (rows + (long long)bands - 1) / bands;
    const long long r0 = std::min<long long>(rows, per * k), r1 = std::min<long long>(rows, r0 + per);
    return {int(r0), int(r1)};
}

}  // namespace core
