/*
 * Classifies a read-back against the writes that may still be in force and tracks the level the
 * service settles on. judge() compares with the log filled by put() first, then with the allowed
 * band. Both drop outdated writes, so their times must not run backwards.
 */
#include "QuorKit/RampFollow.h"

#include <algorithm>
#include <cmath>

namespace quorkit {

RampFollow::RampFollow(double top, double wrote, double at) : start_(top), top_(top) {
    // A few writes at most are ever in force; reserving keeps a tick from allocating.
    puts_.reserve(16);
    puts_.push_back({at - 0.006, wrote});
}

double RampFollow::highest() const {
    // A start of 0.6 gives 0.75, 0.8 is capped at 0.875, and 0.9 stays 0.9 because the result
    // never falls below the start.
    return std::max(start_, std::min(1.25 * start_, ceiling));
}

void RampFollow::put(double duty, double at) {
    puts_.push_back({at, duty});
    forget(at);
}

void RampFollow::forget(double before) {
    double limit = before - lag;
    // Searched from the newest back: the first write found before the limit was in force then, so
    // it stays and only older ones go.
    for (size_t i = puts_.size(); i-- > 0;) {
        if (puts_[i].at < limit) {
            puts_.erase(puts_.begin(), puts_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

RampFollow::Verdict RampFollow::judge(double read, double at) {
    forget(at);
    for (const Put& p : puts_)
        if (std::fabs(p.duty - read) <= tolerance) return Verdict::ours;
    double low = lowest(), high = highest();
    if (!(read >= low - tolerance && read <= high + tolerance)) return Verdict::level;

    double settled = std::clamp(read, low, high);
    // A reading away from top_ needs a second one close to it in time and light, so a single stray
    // echo cannot pull top_ along.
    bool confirmed = std::fabs(read - top_) <= tolerance ||
                     (candidate_ && at - candidate_->at <= confirmWithin &&
                      std::fabs(candidate_->light - read) <= tolerance);
    if (confirmed) {
        top_ = settled;
        candidate_.reset();
    } else {
        candidate_ = Candidate{at, read};
    }
    return Verdict::echo;
}

bool RampFollow::looksLit(double wrote, double read, double top) {
    return std::fabs(wrote - read) > tolerance && read >= 0.75 * top - tolerance &&
           read <= std::max(top, std::min(1.25 * top, ceiling)) + tolerance;
}

} // namespace quorkit
