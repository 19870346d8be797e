#pragma once
// WorkerLink: the App's hold on a job worker (delivery, clipboard): the job
// channel's sending end and the thread's handle, each under its own mutex.
// Closing takes the sender first, so the worker can still finish its queued
// jobs while the UI thread waits in the join.

#include <mutex>
#include <optional>
#include <thread>

#include "core/channel.h"

template <typename Job>
struct WorkerLink {
    std::mutex sender_mutex;
    std::optional<Sender<Job>> sender;  // guarded by sender_mutex
    std::mutex thread_mutex;
    std::optional<std::thread> thread;  // guarded by thread_mutex; none when it failed to start

    // False when the worker is gone or the link is closed.
    bool send(Job job) {
        std::lock_guard lock(sender_mutex);
        return sender && sender->send(std::move(job));
    }

    // Closes the channel, then joins the worker (blocks until its queue ran).
    void close_and_join() {
        {
            std::lock_guard lock(sender_mutex);
            sender.reset();
        }
        std::optional<std::thread> t;
        {
            std::lock_guard lock(thread_mutex);
            t.swap(thread);
        }
        if (t && t->joinable()) t->join();
    }
};
