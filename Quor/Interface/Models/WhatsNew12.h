#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <array>
#include <string>

namespace platform {
class Preferences;
}

namespace quor {

// The once-only rule of the what's-new window of version 1.2.
namespace WhatsNew12 {

// In this order: false when "whatsNew12Shown" is set; otherwise it is set now, whatever follows (the decision
// is spent, also on a Mac without the LED). Due with the LED for a user of 1.1 ("firstSeen" present) or of an
// older version ("welcomed"); a fresh install is not. When due, "whatsNew11Shown" and "sleepLightNoteDone"
// are stored, so neither the 1.1 window nor the menu's sleep-light note follows.
bool due(platform::Preferences& prefs, bool hasLogo);

} // namespace WhatsNew12

// The launch chain's call, over the application's preferences: once per launch, before emailAskLaunched.
// True: show the 1.2 window and not the 1.1 one. Main thread.
bool whatsNew12Due(bool hasLogo);

// What the 1.2 window shows and does: its two big tiles' states and actions, its art's curves, its counters.
class WhatsNew12Model {
public:
    explicit WhatsNew12Model(InterfaceEngine& engine) : engine_(engine) {}

    enum class SleepTile { on, turnOn };
    enum class MusicTile { needsNewerSystem, on, tryIt };

    // The lid-closed light is on with the sleep-light look.
    bool sleepLightOn() const;
    // The music mode by direct drive (not the classic look).
    bool newMusicOn() const;
    // The system offers the music mode at all (macOS 14.2 or later).
    bool hasMusic() const;
    SleepTile sleepTile() const { return sleepLightOn() ? SleepTile::on : SleepTile::turnOn; }
    MusicTile musicTile() const;

    // The window's content came on screen.
    void appeared();
    // The sleep-light tile's button: counted only when the user did not cancel the lid-closed alert.
    void turnOn();
    // The music tile's button: counted, the classic look turned off first, then the music mode.
    void tryIt();

    std::string feedbackURL() const;

    // ---- The art ----
    static constexpr double kLidFrameInterval = 1.0 / 30;
    // The sleep-light lid's level at a time in seconds since 2001 (tied to the clock, not to the window): a
    // 5 s breath between 0.42 and 1; 1 with reduce motion.
    static double sleepLightLevel(double referenceSeconds, bool reduceMotion);

    static constexpr int kBars = 15;
    // The bars' weights: a bump centred at 0.35 of the row.
    static const std::array<double, kBars>& equalizerShape();
    // Music plays in the music mode and the meter listens.
    bool equalizerLive() const;
    // 1/60 s while live, 1/30 s otherwise.
    double equalizerFrameInterval() const { return equalizerLive() ? 1.0 / 60 : 1.0 / 30; }
    // The light's level shaped for the bars (c^3.2, c clamped to 0...1); reads the engine only while live,
    // else 0.
    double equalizerLevel();
    // A bar's height as a fraction of the bar range; a non-finite time or level draws as 0.
    static double barHeight(int index, double referenceSeconds, double level, bool live, bool reduceMotion);

private:
    InterfaceEngine& engine_;
};

} // namespace quor
