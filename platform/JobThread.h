#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumenkey {

// A thread of its own that runs jobs one at a time, in the order they were
// handed in. The caller gets the job's completion to wait for with a deadline:
// a job that hangs (a USB transfer the kernel does not end) holds this thread
// only, never its caller. The thread starts with the first job.
class JobThread {
public:
    class Completion {
    public:
        // True once the job has run; false when `seconds` passed first.
        bool waitFor(double seconds) const;
        bool done() const;

    private:
        friend class JobThread;
        void finish();
        mutable std::mutex mutex_;
        mutable std::condition_variable finished_;
        bool done_ = false;
    };

    explicit JobThread(std::string name);
    // Runs the jobs handed in so far, then ends the thread.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues `job`. Handed in from a job of this thread, or when no thread can
    // be made, it runs at once on the caller's thread.
    std::shared_ptr<const Completion> submit(std::function<void()> job);

    // True when called from a job running on this thread.
    bool isCurrent() const;

private:
    struct Job {
        std::function<void()> work;
        std::shared_ptr<Completion> completion;
    };
    void run();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Job> jobs_;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace lumenkey
