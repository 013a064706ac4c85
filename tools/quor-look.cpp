// quor-look: what the music analysis engine makes of an audio file.
//
//   quor-look FILE            one line per 10 ms frame: time (s, end of the frame), light (0...1), pulse,
//   on-grid quor-look --beats FILE    one line per tracker beat: time (s, start of the beat's frame), period
//   (s), confidence
//
// The file is decoded with libsndfile (any format it reads) and pushed in blocks of 512 sample groups, with
// the parameters the application uses for the direct music look: the wide beat grid and bursts of up to 15 s.

#include "QuorMusic/LookEngine.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using quormusic::LookEngine;

void usage() {
    std::fprintf(stderr, "usage: quor-look [--beats] FILE\n");
}

int run(const std::string& path, bool beats) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "quor-look: cannot open %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return 1;
    }
    std::unique_ptr<LookEngine> engine =
        LookEngine::make(info.samplerate, info.channels, LookEngine::Params::application);
    if (!engine) {
        std::fprintf(stderr, "quor-look: %s: %d Hz with %d channels is not something the engine takes\n",
                     path.c_str(), info.samplerate, info.channels);
        sf_close(file);
        return 1;
    }

    double frameStart = 0.0;
    if (beats) {
        engine->onAnalysis = [&frameStart](const LookEngine::Analysis& a) {
            if (a.beat) {
                std::printf("%.3f %.3f %.3f\n", frameStart, a.period, a.conf);
            }
            frameStart = a.time;
        };
    }
    const auto printFrame = [](const LookEngine::Frame& f) {
        std::printf("%.2f %.4f %d %d\n", f.time, f.light, f.pulse ? 1 : 0, f.onGrid ? 1 : 0);
    };

    constexpr sf_count_t block = 512;
    std::vector<float> buffer(static_cast<std::size_t>(block) * static_cast<std::size_t>(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(file, buffer.data(), block);
        if (got <= 0) {
            break;
        }
        const std::span<const float> samples(buffer.data(), static_cast<std::size_t>(got) *
                                                                static_cast<std::size_t>(info.channels));
        if (beats) {
            engine->push(samples, [](const LookEngine::Frame&) {});
        } else {
            engine->push(samples, printFrame);
        }
    }
    const int error = sf_error(file);
    sf_close(file);
    if (error != SF_ERR_NO_ERROR) {
        std::fprintf(stderr, "quor-look: %s: %s\n", path.c_str(), sf_error_number(error));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool beats = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--beats") == 0) {
            beats = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            usage();
            return 2;
        } else if (path.empty()) {
            path = argv[i];
        } else {
            usage();
            return 2;
        }
    }
    if (path.empty()) {
        usage();
        return 2;
    }
    return run(path, beats);
}
