/*
 * Produces the sound for the simulated service, either zeros or stored samples that are read from
 * memory or through libsndfile. A sample source keeps a frame position between render calls, so
 * each call continues where the last one ended.
 */
#include "Platform/Audio/AudioSource.h"

#include <sndfile.h>

#include <algorithm>

namespace platform {

void SilenceSource::render(std::span<float> out, uint32_t) {
    std::fill(out.begin(), out.end(), 0.0f);
}

SampleSource::SampleSource(std::vector<float> interleaved, uint32_t channels, bool loop)
    : samples_(std::move(interleaved)), channels_(std::max<uint32_t>(channels, 1)), loop_(loop) {
    // Seven samples in two channels become 7 / 2 * 2 = 6, so render never reads past a partial
    // frame.
    samples_.resize(samples_.size() / channels_ * channels_); // whole frames only
}

std::shared_ptr<SampleSource> SampleSource::fromFile(const std::string& path, bool loop, std::string* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        if (error) *error = sf_strerror(nullptr);
        return nullptr;
    }
    // A file header can claim anything: refuse what no sound file of ours would be.
    constexpr sf_count_t kMaxFrames = sf_count_t(48000) * 60 * 30;
    // Checked before the allocation below, whose size comes from these two header fields.
    if (info.channels < 1 || info.channels > 64 || info.frames < 0 || info.frames > kMaxFrames) {
        if (error) *error = "unsupported channel count or length";
        sf_close(file);
        return nullptr;
    }
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    // Decoding may yield fewer frames than the header promised; the unread tail is cut off.
    samples.resize(size_t(std::max<sf_count_t>(read, 0)) * size_t(info.channels));
    auto source = std::make_shared<SampleSource>(std::move(samples), uint32_t(info.channels), loop);
    source->fileRate_ = info.samplerate;
    return source;
}

void SampleSource::render(std::span<float> out, uint32_t channels) {
    channels = std::max<uint32_t>(channels, 1);
    const size_t count = out.size() / channels;
    const size_t total = frames();
    for (size_t f = 0; f < count; ++f) {
        if (loop_ && total > 0 && position_ >= total) position_ = 0;
        for (uint32_t c = 0; c < channels; ++c) {
            // A mono source feeds every output channel; a stereo source plays 0, 1, 0 into three.
            out[f * channels + c] =
                position_ < total ? samples_[position_ * channels_ + c % channels_] : 0.0f;
        }
        if (position_ < total || loop_) ++position_;
    }
    // Seven floats for two channels hold three frames; the odd last float is zeroed here.
    std::fill(out.begin() + std::ptrdiff_t(count * channels), out.end(), 0.0f);
}

} // namespace platform
