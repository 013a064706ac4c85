#pragma once

namespace quorkit {

// Whether to hold off lid-closed sleep, and what to do about a hold this application asked for.
namespace LidAwake {

enum class Step { ask, takeBack, wait, nothing };

// The user's lid-closed setting, unless it is for mains power only and the machine runs on battery.
bool allowed(bool setting, bool powerOnly, bool onBattery);

// wanted: ask. Not wanted but asked: give it back, or wait while another display keeps the machine awake anyway.
Step step(bool wanted, bool asked, bool otherScreen);

} // namespace LidAwake

} // namespace quorkit
