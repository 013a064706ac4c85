#pragma once

#include <optional>
#include <vector>

namespace quorkit {

// Follows the level at which the brightness service's rewrites of the PWM duty settle, and tells one read-back
// apart as our own write, one of the service's rewrites (an echo), or some other level.
struct RampFollow {
    enum class Verdict { ours, echo, level };

    struct Put {
        double at;
        double duty;
    };
    struct Candidate {
        double at;
        double light;
    };

    static constexpr double tolerance = 0.004;
    static constexpr double band = 0.25;
    static constexpr double ceiling = 0.875;
    static constexpr double lag = 0.003;
    static constexpr double confirmWithin = 0.1;

    // top is the service's level now; wrote the duty written just before following began (in force 6 ms back).
    RampFollow(double top, double wrote, double at);

    void put(double duty, double at);
    Verdict judge(double read, double at);

    double start() const { return start_; }
    double top() const { return top_; }
    double lowest() const { return start_ * (1 - band); }
    double highest() const;
    const std::vector<Put>& puts() const { return puts_; }
    const std::optional<Candidate>& candidate() const { return candidate_; }

    // The service has put its own level over our last write.
    static bool looksLit(double wrote, double read, double top);

private:
    // Keeps the newest write that was already in force lag seconds before x, and everything newer.
    void forget(double before);

    double start_;
    double top_;
    std::vector<Put> puts_;
    std::optional<Candidate> candidate_;
};

} // namespace quorkit
