// quor-render: writes test music with known beats to an audio file, for comparing beat trackers by hand.
//
//   quor-render [options] PATTERN BPM SECONDS OUT.wav [BEATS.txt]
//
// PATTERN is one of
//   clicks     a click on every beat
//   four       four on the floor with hats and a clap on 2 and 4
//   backbeat   kick on 1 and 3, snare on 2 and 4, hats on the eighths
//   swing      backbeat with swung hats (the off-beat eighth at 2/3 of the beat)
//   step       four on the floor at BPM, then at 5/6 of BPM (half of SECONDS each)
//   build      four on the floor, a snare-roll build-up, silence, the drop (SECONDS is ignored)
// Options:
//   --rate HZ        sample rate (default 44100)
//   --channels N     channel count (default 2)
//   --kick FILE      play kicks with this sample instead of the synthesised kick (likewise --snare, --hat)
//   --peak DB        normalise the peak to DB dBFS (default -1)
//
// The file is 16-bit PCM WAV; BEATS.txt gets the known beat times in seconds, one per line.

#include "tests/support/music/Synth.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Options {
    double rate = 44100.0;
    int channels = 2;
    double peak = -1.0;
    std::map<musictest::Voice, std::string> samples;
    std::string pattern;
    double bpm = 120.0;
    double seconds = 30.0;
    std::string out;
    std::string beats;
};

void usage() {
    std::fprintf(
        stderr, "usage: quor-render [--rate HZ] [--channels N] [--kick FILE] [--snare FILE] [--hat FILE] "
                "[--peak DB]\n"
                "                   clicks|four|backbeat|swing|step|build BPM SECONDS OUT.wav [BEATS.txt]\n");
}

bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        double v = 0.0;
        if (a == "--rate" && hasValue && parseNumber(argv[i + 1], v) && v >= 8000 && v <= 384000) {
            o.rate = v;
            ++i;
        } else if (a == "--channels" && hasValue && parseNumber(argv[i + 1], v) && v >= 1 && v <= 32) {
            o.channels = static_cast<int>(v);
            ++i;
        } else if (a == "--peak" && hasValue && parseNumber(argv[i + 1], v) && v <= 0) {
            o.peak = v;
            ++i;
        } else if (a == "--kick" && hasValue) {
            o.samples[musictest::Voice::kick] = argv[++i];
        } else if (a == "--snare" && hasValue) {
            o.samples[musictest::Voice::snare] = argv[++i];
        } else if (a == "--hat" && hasValue) {
            o.samples[musictest::Voice::hat] = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 4 || positional.size() > 5) {
        return std::nullopt;
    }
    o.pattern = positional[0];
    if (!parseNumber(positional[1].c_str(), o.bpm) || o.bpm < 30 || o.bpm > 300 ||
        !parseNumber(positional[2].c_str(), o.seconds) || o.seconds <= 0 || o.seconds > 3600) {
        return std::nullopt;
    }
    o.out = positional[3];
    if (positional.size() == 5) {
        o.beats = positional[4];
    }
    return o;
}

std::optional<musictest::Score> scoreFor(const Options& o) {
    using musictest::Groove;
    if (o.pattern == "clicks") {
        return musictest::clicks(o.bpm, o.seconds);
    }
    if (o.pattern == "four") {
        return musictest::groove({.bpm = o.bpm, .seconds = o.seconds, .clap = true});
    }
    if (o.pattern == "backbeat") {
        return musictest::groove({.bpm = o.bpm, .seconds = o.seconds, .pattern = Groove::Pattern::backbeat});
    }
    if (o.pattern == "swing") {
        return musictest::groove(
            {.bpm = o.bpm, .seconds = o.seconds, .pattern = Groove::Pattern::backbeat, .swing = 2.0 / 3.0});
    }
    if (o.pattern == "step") {
        return musictest::tempoStep(o.bpm, o.bpm * 5.0 / 6.0, o.seconds / 2.0);
    }
    if (o.pattern == "build") {
        return musictest::buildUpAndDrop({.bpm = o.bpm});
    }
    return std::nullopt;
}

// A mono sample at `rate` (linear interpolation when the file's rate differs).
std::optional<std::vector<double>> loadSample(const std::string& path, double rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "quor-render: cannot open %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return std::nullopt;
    }
    std::vector<float> raw(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(f, raw.data(), info.frames);
    sf_close(f);
    std::vector<double> mono(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        double sum = 0.0;
        for (int c = 0; c < info.channels; ++c) {
            sum += raw[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
        }
        mono[i] = sum / info.channels;
    }
    if (info.samplerate == static_cast<int>(rate) || mono.empty()) {
        return mono;
    }
    const double ratio = info.samplerate / rate;
    const auto n = static_cast<std::size_t>(static_cast<double>(mono.size()) / ratio);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) * ratio;
        const auto j = static_cast<std::size_t>(x);
        const double frac = x - static_cast<double>(j);
        const double next = j + 1 < mono.size() ? mono[j + 1] : 0.0;
        out[i] = mono[j] + frac * (next - mono[j]);
    }
    return out;
}

int run(const Options& o) {
    const std::optional<musictest::Score> score = scoreFor(o);
    if (!score) {
        std::fprintf(stderr, "quor-render: unknown pattern %s\n", o.pattern.c_str());
        return 2;
    }
    std::map<musictest::Voice, std::vector<double>> kit;
    for (const auto& [voice, path] : o.samples) {
        std::optional<std::vector<double>> s = loadSample(path, o.rate);
        if (!s) {
            return 1;
        }
        kit[voice] = std::move(*s);
    }

    // Voices without a sample come from the synthesiser; the rest are mixed from the samples.
    musictest::Score synthPart = *score;
    synthPart.hits.clear();
    for (const musictest::Hit& h : score->hits) {
        if (kit.count(h.voice) == 0) {
            synthPart.hits.push_back(h);
        }
    }
    const std::vector<float> synth = musictest::render(synthPart, o.rate, 1);
    std::vector<double> mix(synth.begin(), synth.end());
    for (const musictest::Hit& h : score->hits) {
        const auto found = kit.find(h.voice);
        if (found == kit.end()) {
            continue;
        }
        const auto start = static_cast<std::size_t>(std::llround(h.time * o.rate));
        for (std::size_t j = 0; j < found->second.size() && start + j < mix.size(); ++j) {
            mix[start + j] += h.gain * found->second[j];
        }
    }

    double peak = 0.0;
    for (double x : mix) {
        peak = std::max(peak, std::fabs(x));
    }
    const double scale = peak > 0.0 ? std::pow(10.0, o.peak / 20.0) / peak : 1.0;
    std::vector<float> out(mix.size() * static_cast<std::size_t>(o.channels));
    for (std::size_t i = 0; i < mix.size(); ++i) {
        for (int c = 0; c < o.channels; ++c) {
            out[i * static_cast<std::size_t>(o.channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(mix[i] * scale);
        }
    }

    SF_INFO info{};
    info.samplerate = static_cast<int>(o.rate);
    info.channels = o.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(o.out.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "quor-render: cannot write %s: %s\n", o.out.c_str(), sf_strerror(nullptr));
        return 1;
    }
    const auto groups = static_cast<sf_count_t>(mix.size());
    const sf_count_t written = sf_writef_float(f, out.data(), groups);
    sf_close(f);
    if (written != groups) {
        std::fprintf(stderr, "quor-render: short write to %s\n", o.out.c_str());
        return 1;
    }

    if (!o.beats.empty()) {
        std::FILE* b = std::fopen(o.beats.c_str(), "w");
        if (b == nullptr) {
            std::fprintf(stderr, "quor-render: cannot write %s\n", o.beats.c_str());
            return 1;
        }
        for (double t : score->beats) {
            std::fprintf(b, "%.6f\n", t);
        }
        std::fclose(b);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> o = parse(argc, argv);
    if (!o) {
        usage();
        return 2;
    }
    return run(*o);
}
