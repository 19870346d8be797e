#include "core/threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace core {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kShortNames{{
    {"orvanta-clipboard", "orv-clipboard"},
    {"orvanta-instance", "orv-instance"},
    {"orvanta-ai-check", "orv-ai-check"},
    {"orvanta-ai-models", "orv-ai-models"},
    {"orvanta-signals", "orv-signals"},
}};

}  // namespace

std::string_view kernel_thread_name(std::string_view name) {
    for (const auto& [full, short_name] : kShortNames)
        if (full == name) return short_name;
    return name.substr(0, 15);
}

void name_this_thread(std::string_view name) {
    pthread_setname_np(pthread_self(), std::string(kernel_thread_name(name)).c_str());
}

std::optional<std::thread> start_thread(std::string_view name, std::function<void()> body, std::string* why) {
    try {
        return std::thread([name = std::string(name), body = std::move(body)] {
            name_this_thread(name);
            body();
        });
    } catch (const std::system_error& e) {
        if (why) *why = e.code().message();
        return std::nullopt;
    }
}

bool start_detached(std::string_view name, std::function<void()> body) {
    auto t = start_thread(name, std::move(body));
    if (!t) return false;
    t->detach();
    return true;
}

unsigned worker_count() {
    static const unsigned count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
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
        Job job{fn, ctx, bands, 0, bands, {}};
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(&job);
        }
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
        const unsigned want = std::min(worker_count(), 16u) - 1;
        for (unsigned i = 0; i < want; ++i) {
            try {
                std::thread([this] {
                    name_this_thread("orvanta-bands");
                    serve();
                }).detach();
                ++m_threads;
            } catch (const std::system_error&) {
                break;  // fewer helpers: callers take more bands themselves
            }
        }
    }

    // Under m_mutex. A job leaves the queue with its last band handed out.
    bool claim(Job& job, unsigned& k) {
        if (job.next == job.bands) return false;
        k = job.next++;
        if (job.next == job.bands) m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &job));
        return true;
    }

    void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return !m_jobs.empty(); });
            Job& job = *m_jobs.front();
            unsigned k = 0;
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
    const long long per = (rows + (long long)bands - 1) / bands;
    const long long r0 = std::min<long long>(rows, per * k), r1 = std::min<long long>(rows, r0 + per);
    return {int(r0), int(r1)};
}

}  // namespace core
