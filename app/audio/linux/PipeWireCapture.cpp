#include "app/audio/linux/PipeWireCapture.h"

#include "app/audio/SpectrumAnalyzer.h"
#include "app/audio/linux/PipeWireEvents.h"
#include "app/audio/linux/PipeWireInit.h"
#include "app/audio/linux/SoundOutputs.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Thread.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace lumenkey {

namespace {

constexpr char kThreadName[] = "Lumenkey.audio";
constexpr uint32_t kRequestedRate = 48000;
constexpr uint32_t kRequestedChannels = 2;
// About 43 ms of sound per piece: well within a frame's 50 ms.
constexpr char kNodeLatency[] = "2048/48000";
// The levels are measured again after this share of a second of new sound:
// as often as frames are drawn (20 a second), each time over the last 100 ms.
// More would only be thrown away by the render thread, which reads the last.
constexpr uint32_t kAnalysesPerSecond = 20;
// How long the loop sleeps at most while connected: it looks at the wanted flag
// and the state that often even if nothing else wakes it.
constexpr int kConnectedWaitMs = 250;

} // namespace

// Everything of the PipeWire client. Lives on the capture's thread, apart from
// `wanted`, `quit` and wake(), which any thread may use, and the analysis of
// the sound, which runs on PipeWire's data thread (started by the client's
// context, under the capture thread's name).
class PipeWireCapture::Client {
public:
    explicit Client(PipeWireCapture& owner) : owner_(owner) {
        initPipeWireOnce();
        loop_ = pw_loop_new(nullptr);
        if (loop_ != nullptr) {
            wakeEvent_ = pw_loop_add_event(loop_, [](void*, uint64_t) {}, nullptr);
        }
    }
    ~Client() {
        disconnect();
        if (loop_ != nullptr) {
            if (wakeEvent_ != nullptr) {
                pw_loop_destroy_source(loop_, wakeEvent_);
            }
            pw_loop_destroy(loop_);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Any thread: the loop looks at `wanted` and `quit` again.
    void wake() {
        if (loop_ != nullptr && wakeEvent_ != nullptr) {
            pw_loop_signal_event(loop_, wakeEvent_);
        }
    }

    void run();

    std::atomic<bool> wanted{false};
    std::atomic<bool> quit{false};

private:
    bool connect();
    void disconnect();
    bool connected() const { return core_ != nullptr; }
    void iterate(int timeoutMs);
    // Entering a state of no sound: keys dark, the line logged once per spell.
    void noSound(State state, const std::string& why);
    // Sound of this format comes from now on (any thread but the data thread);
    // the data thread starts its analysis afresh for it.
    void expectFormat(uint32_t rate, uint32_t channels);
    void startAnalysis(uint32_t rate, uint32_t channels);
    void receive(const float* samples, size_t count);

    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
    static void onCoreDone(void* data, uint32_t id, int seq);
    static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                         const spa_dict* props);
    static void onGlobalRemove(void* data, uint32_t id);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onProcess(void* data);

    PipeWireCapture& owner_;
    pw_loop* loop_ = nullptr;
    spa_source* wakeEvent_ = nullptr;

    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{};
    spa_hook registryListener_{};
    spa_hook streamListener_{};
    bool serverGone_ = false;
    int syncSeq_ = -1;
    bool sinksKnown_ = false;  // the registry's first round has arrived
    SoundOutputs sinks_;

    bool reported_ = false;  // the current spell without sound is logged

    // The format the server settled, from the loop's thread to the data thread.
    std::atomic<uint32_t> formatRate_{kRequestedRate};
    std::atomic<uint32_t> formatChannels_{kRequestedChannels};
    std::atomic<uint64_t> formatGeneration_{0};
    // The data thread's alone (PipeWire's thread that hands over the sound).
    uint64_t analysisGeneration_ = 0;
    uint32_t channels_ = kRequestedChannels;
    std::unique_ptr<SpectrumAnalyzer> analyzer_;
    std::vector<float> history_;  // the last window of mono samples, a ring
    size_t historyNext_ = 0;
    size_t sinceAnalysis_ = 0;
    size_t hop_ = 0;
    std::vector<float> ordered_;
};

void PipeWireCapture::Client::run() {
    setCurrentThreadName(kThreadName);
    if (loop_ == nullptr || wakeEvent_ == nullptr) {
        owner_.state_.store(State::noServer);
        owner_.logger_.log("Lumenkey: Audio Spectrum: no sound server (the PipeWire client could not start)");
        return;
    }
    double retryAt = 0;
    pw_loop_enter(loop_);
    while (!quit.load()) {
        if (owner_.state_.load() == State::capturing) {
            reported_ = false;  // a spell without sound that comes later is said again
        }
        if (!wanted.load()) {
            disconnect();
            owner_.clearLevels();
            owner_.state_.store(State::idle);
            reported_ = false;
            retryAt = 0;
            iterate(-1);
            continue;
        }
        if (connected() && serverGone_) {
            disconnect();
            noSound(State::noServer, "PipeWire went away");
            retryAt = owner_.clock_.uptime() + kRetrySeconds;
        }
        if (!connected()) {
            const double now = owner_.clock_.uptime();
            if (now >= retryAt) {
                if (connect()) {
                    owner_.state_.store(State::connecting);
                } else {
                    noSound(State::noServer, std::string("cannot connect to PipeWire: ") + std::strerror(errno));
                    retryAt = now + kRetrySeconds;
                }
            }
            if (!connected()) {
                iterate(static_cast<int>(std::ceil(std::max(0.0, retryAt - owner_.clock_.uptime()) * 1000)));
                continue;
            }
        }
        if (sinksKnown_ && !sinks_.any()) {
            noSound(State::noOutput, "PipeWire has no output to listen to");
        } else if (owner_.state_.load() == State::noOutput) {
            owner_.state_.store(State::connecting);  // an output came; the server links us to it
        }
        iterate(kConnectedWaitMs);
    }
    disconnect();
    pw_loop_leave(loop_);
}

void PipeWireCapture::Client::iterate(int timeoutMs) {
    // Returns when a source fired (sound, the server, a wake-up) or on time.
    pw_loop_iterate(loop_, timeoutMs);
}

void PipeWireCapture::Client::noSound(State state, const std::string& why) {
    owner_.clearLevels();
    owner_.state_.store(state);
    if (!reported_) {
        owner_.logger_.log("Lumenkey: Audio Spectrum: no sound server (" + why + ")");
        reported_ = true;
    }
}

bool PipeWireCapture::Client::connect() {
    serverGone_ = false;
    sinksKnown_ = false;
    sinks_.clear();
    context_ = pw_context_new(loop_, nullptr, 0);
    if (context_ == nullptr) {
        return false;
    }
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        const int error = errno;
        pw_context_destroy(context_);
        context_ = nullptr;
        errno = error;
        return false;
    }
    static const auto coreEvents = pipeWireEvents<pw_core_events>(PW_VERSION_CORE_EVENTS, [](pw_core_events& e) {
        e.done = &Client::onCoreDone;
        e.error = &Client::onCoreError;
    });
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);

    static const auto registryEvents =
        pipeWireEvents<pw_registry_events>(PW_VERSION_REGISTRY_EVENTS, [](pw_registry_events& e) {
            e.global = &Client::onGlobal;
            e.global_remove = &Client::onGlobalRemove;
        });
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_ != nullptr) {
        pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
    }
    syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Music",
                                             // the monitor of the default output, never a source
                                             PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_NAME, kNodeName,
                                             PW_KEY_NODE_DESCRIPTION, "Lumenkey Audio Spectrum", PW_KEY_APP_NAME,
                                             "Lumenkey",
                                             // Sound in large pieces wakes the thread less often; what plays
                                             // may ask for smaller ones, and then those come.
                                             PW_KEY_NODE_LATENCY, kNodeLatency, nullptr);
    stream_ = pw_stream_new(core_, "Lumenkey Audio Spectrum", props);
    if (stream_ == nullptr) {
        disconnect();
        errno = ENOMEM;
        return false;
    }
    static const auto streamEvents =
        pipeWireEvents<pw_stream_events>(PW_VERSION_STREAM_EVENTS, [](pw_stream_events& e) {
            e.param_changed = &Client::onParamChanged;
            e.process = &Client::onProcess;
        });
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);
    // Until the format is settled, the requested one.
    expectFormat(kRequestedRate, kRequestedChannels);

    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRequestedRate;
    info.channels = kRequestedChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof(buffer));
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int result = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
        // The sound is taken on PipeWire's data thread, which wakes for it
        // anyway: one wake-up less per piece than handing it to this loop.
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    if (result < 0) {
        disconnect();
        errno = -result;
        return false;
    }
    // Until the format is settled, the requested one.
    return true;
}

void PipeWireCapture::Client::disconnect() {
    if (stream_ != nullptr) {
        spa_hook_remove(&streamListener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (registry_ != nullptr) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    if (core_ != nullptr) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    sinks_.clear();
    sinksKnown_ = false;
    serverGone_ = false;
}

void PipeWireCapture::Client::onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* /*message*/) {
    auto* self = static_cast<Client*>(data);
    // The connection itself failed: the server is gone (or broke it off).
    if (id == PW_ID_CORE && res == -EPIPE) {
        self->serverGone_ = true;
    }
}

void PipeWireCapture::Client::onCoreDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<Client*>(data);
    if (id == PW_ID_CORE && seq == self->syncSeq_) {
        self->sinksKnown_ = true;
    }
}

void PipeWireCapture::Client::onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                                       uint32_t /*version*/, const spa_dict* props) {
    static_cast<Client*>(data)->sinks_.announced(id, type, props);
}

void PipeWireCapture::Client::onGlobalRemove(void* data, uint32_t id) {
    static_cast<Client*>(data)->sinks_.removed(id);
}

void PipeWireCapture::Client::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Client*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) {
        return;
    }
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_audio ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
        return;
    }
    spa_audio_info_raw info{};
    if (spa_format_audio_raw_parse(param, &info) < 0 || info.format != SPA_AUDIO_FORMAT_F32) {
        return;
    }
    self->expectFormat(info.rate, info.channels);
}

void PipeWireCapture::Client::expectFormat(uint32_t rate, uint32_t channels) {
    formatRate_.store(rate);
    formatChannels_.store(channels);
    formatGeneration_.fetch_add(1, std::memory_order_release);
}

void PipeWireCapture::Client::startAnalysis(uint32_t rate, uint32_t channels) {
    // At most the channels a format may carry; a rate the analyser takes (it
    // falls back to 48 kHz for a nonsensical one).
    channels_ = std::clamp<uint32_t>(channels, 1, SPA_AUDIO_MAX_CHANNELS);
    analyzer_ = std::make_unique<SpectrumAnalyzer>(rate);
    history_.assign(analyzer_->windowSize(), 0.0f);
    ordered_.assign(analyzer_->windowSize(), 0.0f);
    historyNext_ = 0;
    sinceAnalysis_ = 0;
    hop_ = std::max<size_t>(1, static_cast<size_t>(analyzer_->sampleRate()) / kAnalysesPerSecond);
}

void PipeWireCapture::Client::onProcess(void* data) {
    auto* self = static_cast<Client*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (buffer == nullptr) {
        return;
    }
    spa_buffer* b = buffer->buffer;
    if (b != nullptr && b->n_datas >= 1 && b->datas[0].data != nullptr && b->datas[0].chunk != nullptr) {
        const spa_data& d = b->datas[0];
        // The chunk is the server's word: kept inside the mapped memory.
        const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        self->receive(reinterpret_cast<const float*>(static_cast<const uint8_t*>(d.data) + offset),
                      size / sizeof(float));
    }
    pw_stream_queue_buffer(self->stream_, buffer);
}

void PipeWireCapture::Client::receive(const float* samples, size_t count) {
    if (const uint64_t generation = formatGeneration_.load(std::memory_order_acquire);
        generation != analysisGeneration_) {
        // Once per format: the one allocation this thread makes.
        startAnalysis(formatRate_.load(), formatChannels_.load());
        analysisGeneration_ = generation;
    }
    if (!analyzer_ || history_.empty()) {
        return;
    }
    const size_t channels = channels_;
    const size_t frames = count / channels;
    for (size_t f = 0; f < frames; ++f) {
        // Every channel alike: the mean of the frame's samples.
        float sum = 0;
        for (size_t c = 0; c < channels; ++c) {
            const float s = samples[f * channels + c];
            sum += s == s ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
        }
        history_[historyNext_] = sum / static_cast<float>(channels);
        historyNext_ = (historyNext_ + 1) % history_.size();
    }
    sinceAnalysis_ += frames;
    if (sinceAnalysis_ < hop_) {
        return;
    }
    sinceAnalysis_ = 0;
    const auto split = history_.begin() + static_cast<ptrdiff_t>(historyNext_);
    std::copy(split, history_.end(), ordered_.begin());
    std::copy(history_.begin(), split, ordered_.begin() + (history_.end() - split));
    owner_.publish(analyzer_->analyze(ordered_));
    if (owner_.state_.load() != State::capturing) {
        owner_.state_.store(State::capturing);
    }
}

PipeWireCapture::PipeWireCapture(const Clock& clock, Logger& logger) : clock_(clock), logger_(logger) {}

PipeWireCapture::~PipeWireCapture() {
    std::lock_guard lock(threadLock_);
    if (client_) {
        client_->quit.store(true);
        client_->wake();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PipeWireCapture::setWanted(bool wanted) {
    std::lock_guard lock(threadLock_);
    if (!client_) {
        if (!wanted) {
            return;
        }
        client_ = std::make_unique<Client>(*this);
        client_->wanted.store(true);
        try {
            thread_ = std::thread([client = client_.get()] { client->run(); });
        } catch (const std::system_error&) {
            client_.reset();
            state_.store(State::noServer);
        }
        return;
    }
    if (client_->wanted.exchange(wanted) != wanted) {
        client_->wake();
    }
}

std::optional<AudioCapture::Levels> PipeWireCapture::latest() const {
    std::lock_guard lock(levelsLock_);
    return levels_;
}

void PipeWireCapture::publish(const BandLevels& bands) {
    const double now = clock_.uptime();
    std::lock_guard lock(levelsLock_);
    levels_ = Levels{bands, now};
}

void PipeWireCapture::clearLevels() {
    std::lock_guard lock(levelsLock_);
    levels_.reset();
}

} // namespace lumenkey
