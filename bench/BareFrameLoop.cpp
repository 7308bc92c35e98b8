// The yardstick for the running program's CPU use: one thread, no queue, no
// engine, sending frames to the emulated keyboard with the same reports and the
// same pauses (write, 600 us, read back) as the program, at a given rate.
//
// Usage: bare_frame_loop <seconds> <frames per second>
// Prints "frames <N> cpu_seconds <S>" for the whole process.

#include "emulator/KeyboardEmulator.h"
#include "lowlevel/ReportProtocol.h"
#include "platform/Sleeper.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

namespace {

using namespace lumenkey;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void addNanoseconds(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1'000'000'000) {
        t.tv_nsec -= 1'000'000'000;
        ++t.tv_sec;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <seconds> <frames per second>\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const double rate = std::atof(argv[2]);
    if (!(seconds > 0) || !(rate > 0) || rate > 1000) {
        std::fprintf(stderr, "seconds and a rate of 1 to 1000 frames per second, please\n");
        return 2;
    }

    auto keyboard = std::make_shared<emulator::KeyboardEmulator>();
    emulator::EmulatorBackend backend(keyboard);
    auto transport = backend.openKeyboard();
    SystemSleeper sleeper;
    std::atomic<int32_t> lastError{0};
    const report::ExchangeContext context{transport.get(), sleeper, lastError};

    report::Report mode = report::customModeReport();
    (void)report::sendReport(context, mode);

    const auto frames = static_cast<long>(seconds * rate);
    const auto period = static_cast<long>(1e9 / rate);
    const double cpuStart = cpuSeconds();
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    uint8_t colours[66] = {};
    long failed = 0;
    for (long frame = 0; frame < frames; ++frame) {
        for (uint8_t row = 0; row < 6; ++row) {
            colours[frame % 66] = static_cast<uint8_t>(frame);
            report::Report r = report::rowReport(row, 0, 21, colours);
            failed += report::sendReport(context, r) != report::kOk ? 1 : 0;
        }
        addNanoseconds(next, period);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
    std::printf("frames %ld cpu_seconds %.4f failed_rows %ld\n", frames, cpuSeconds() - cpuStart, failed);
    return failed == 0 ? 0 : 1;
}
