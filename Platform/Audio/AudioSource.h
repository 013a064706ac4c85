#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Where the simulated audio service's sound comes from: what the machine plays (heard by process taps) or
// what an input device records. Rendered under the service's lock, one fragment at a time.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills `out` with out.size() / channels interleaved frames and moves on by as many.
    virtual void render(std::span<float> out, uint32_t channels) = 0;
};

class SilenceSource final : public AudioSource {
public:
    void render(std::span<float> out, uint32_t) override;
};

// Interleaved samples played once (silence after the end) or looped. Channel c of the output plays channel
// c modulo the source's channel count. There is no resampling: the samples play at the device's rate.
class SampleSource final : public AudioSource {
public:
    SampleSource(std::vector<float> interleaved, uint32_t channels, bool loop = false);

    // An audio file through libsndfile; null (with `error` set) when it cannot be read.
    static std::shared_ptr<SampleSource> fromFile(const std::string& path, bool loop = false,
                                                  std::string* error = nullptr);

    void render(std::span<float> out, uint32_t channels) override;
    uint32_t channels() const { return channels_; }
    size_t frames() const { return samples_.size() / channels_; }
    // Frames played so far.
    size_t position() const { return position_; }
    // The rate the file was recorded at (0 for samples given directly).
    double fileRate() const { return fileRate_; }

private:
    std::vector<float> samples_;
    uint32_t channels_;
    bool loop_;
    size_t position_ = 0;
    double fileRate_ = 0;
};

} // namespace platform
