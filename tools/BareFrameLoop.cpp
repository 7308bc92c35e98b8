// The yardstick for the running program's CPU use: one thread, no queue, no
// engine, sending frames to the emulated keyboard with the same reports and the
// same pauses (write, 600 us, read back) as the program.
//
// Usage: bare_frame_loop <seconds> <frames per second>
//          frames at a fixed rate;
//        bare_frame_loop <seconds> --presses <fifo>
//          the program's own pattern: a frame every 50 ms plus one for each key
//          press read from the FIFO ("<ns> <row> <column>" lines, as the
//          program's press probe takes them), coalesced by the same rules
//          (FrameSchedule), so it sends as many frames as the program, at the
//          same moments.
// Prints "frames <N> cpu_seconds <S> failed_rows <F>" for the whole process.

#include "app/engine/FrameSchedule.h"
#include "emulator/KeyboardEmulator.h"
#include "lowlevel/ReportProtocol.h"
#include "platform/Sleeper.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace lumenkey;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

timespec toTimespec(double seconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    return t;
}

class FrameSender {
public:
    FrameSender() : backend_(keyboard_), transport_(backend_.openKeyboard()), context_{transport_.get(), sleeper_, lastError_} {
        // As in the running program: the emulated keyboard keeps no record.
        keyboard_->setRecordLimit(0);
        report::Report mode = report::customModeReport();
        (void)report::sendReport(context_, mode);
    }

    void send() {
        for (uint8_t row = 0; row < 6; ++row) {
            colours_[frames_ % 66] = static_cast<uint8_t>(frames_);
            report::Report r = report::rowReport(row, 0, 21, colours_);
            failed_ += report::sendReport(context_, r) != report::kOk ? 1 : 0;
        }
        ++frames_;
    }

    long frames() const { return frames_; }
    long failed() const { return failed_; }

private:
    std::shared_ptr<emulator::KeyboardEmulator> keyboard_ = std::make_shared<emulator::KeyboardEmulator>();
    emulator::EmulatorBackend backend_;
    std::unique_ptr<Transport> transport_;
    SystemSleeper sleeper_;
    std::atomic<int32_t> lastError_{0};
    report::ExchangeContext context_;
    uint8_t colours_[66] = {};
    long frames_ = 0;
    long failed_ = 0;
};

void fixedRate(FrameSender& sender, double seconds, double rate) {
    const auto frames = static_cast<long>(seconds * rate);
    const double period = 1 / rate;
    double next = monotonicSeconds();
    for (long frame = 0; frame < frames; ++frame) {
        sender.send();
        next += period;
        const timespec at = toTimespec(next);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
}

// True when a whole press line arrived (anything but "mark").
bool readPresses(int fd, char (&line)[256], size_t& used) {
    bool pressed = false;
    char chunk[512];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
                used = used < sizeof line - 1 ? used + 1 : used;
                line[used - 1] = chunk[i];
                continue;
            }
            line[used] = '\0';
            pressed = pressed || (used > 0 && std::strcmp(line, "mark") != 0);
            used = 0;
        }
    }
    return pressed;
}

void followPresses(FrameSender& sender, double seconds, int fd) {
    const double end = monotonicSeconds() + seconds;
    FrameSchedule schedule(monotonicSeconds());
    char line[256];
    size_t used = 0;
    bool pending = false;
    for (double now = monotonicSeconds(); now < end; now = monotonicSeconds()) {
        const FrameSchedule::Decision decision = schedule.next(now, pending);
        if (decision.start) {
            pending = false;
            schedule.started(now, decision.tick);
            sender.send();
            continue;
        }
        pollfd watch{fd, POLLIN, 0};
        const timespec wait = toTimespec(std::fmax(0.0, std::fmin(decision.waitUntil, end) - now));
        if (ppoll(&watch, 1, &wait, nullptr) > 0) {
            pending = readPresses(fd, line, used) || pending;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool presses = argc == 4 && std::strcmp(argv[2], "--presses") == 0;
    if (argc != 3 && !presses) {
        std::fprintf(stderr, "usage: %s <seconds> <frames per second>\n"
                             "       %s <seconds> --presses <fifo>\n", argv[0], argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const double rate = presses ? 1 : std::atof(argv[2]);
    if (!(seconds > 0) || !(rate > 0) || rate > 1000) {
        std::fprintf(stderr, "seconds and a rate of 1 to 1000 frames per second, please\n");
        return 2;
    }
    int fd = -1;
    if (presses) {
        // Read and write, like the program's probe: the FIFO never reads as ended.
        fd = open(argv[3], O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "cannot open %s: %s\n", argv[3], std::strerror(errno));
            return 2;
        }
    }

    FrameSender sender;
    const double cpuStart = cpuSeconds();
    if (presses) {
        followPresses(sender, seconds, fd);
        close(fd);
    } else {
        fixedRate(sender, seconds, rate);
    }
    std::printf("frames %ld cpu_seconds %.4f failed_rows %ld\n", sender.frames(), cpuSeconds() - cpuStart,
                sender.failed());
    return sender.failed() == 0 ? 0 : 1;
}
