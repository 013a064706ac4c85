#pragma once

#include "Platform/Core/Value.h"
#include "Platform/Machine/BrightnessService.h"
#include "QuorKit/FadeSpring.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class BrightnessService;
}
namespace quor {
class ProcessServices;
}

// Every access of the application to the machine: the brightness service's logo properties, the model and the
// LED's presence, power, displays and the lid, sleep, the lid watcher and the brightness limits. Main thread,
// unless a member says otherwise.
namespace quor::LogoHardware {

using Rows = std::vector<std::vector<double>>;

// The one client of the brightness service. Every write of the application goes through it, and only the
// members of this namespace call it to write: the engine decides what to write and when, through them.
class Client {
public:
    explicit Client(platform::BrightnessService& object) : object_(&object) {}

    // nullopt when the service does not answer "copyPropertyForKey:" or returns nothing.
    std::optional<platform::Value> copy(const std::string& key) const;
    // The service's own answer; false when it does not answer "setProperty:forKey:".
    bool set(const platform::Value& value, const std::string& key) const;
    // Writes the property once for every keyboard backlight.
    void setForKeyboards(const platform::Value& value, const std::string& key) const;

    platform::BrightnessService& object() const { return *object_; }

private:
    platform::BrightnessService* object_;
};

// The installed service's client; nullopt without the service, and then every write is skipped.
std::optional<Client> client();

// --- Logo properties ---

// The system's own level mapping as measured, the fallback when none was saved.
const Rows& measuredAppleMapping();
// The saved system mapping when it is a usable table (at least 3 rows of 2 finite numbers, inputs not
// decreasing), else the measured one.
Rows appleMapping();

// "LEBacklightMode" is 0; without an answer, the stored "logoTurnedOff".
bool isTurnedOff();
// The lid as the service sees it.
std::optional<bool> lidClosed();
// The luminance the LED shows now, when above 0.
std::optional<double> currentNits();
// Whether the ambient limits on the logo are lifted (12.5 ... 1000 nits at every light level).
bool hasFullRange();

// Fixes the luminance with a flat mapping; apply makes the service take it at once. Non-finite nits are refused.
// The crash marker of the override is the engine's to keep.
void setLevel(double nits, bool apply);
// Gives the service its own mapping back; recompute makes the service take it at once.
void restoreLevel(bool recompute);
// Saves the service's own mapping, once per installation.
void rememberAppleMapping();
// The spring of the next fades; an unsafe one is replaced by the default spring.
void setSpring(const quorkit::FadeSpring& spring, bool towardLit);
// Ends a pulse: the default spring, lit, and no fade time left behind.
void endPulse(bool switchOn);

// --- Light changes, switch and lid (each skipped without the service) ---

using PowerStateEvent = platform::brightness::PowerStateEvent;

// The fade time of the next power-state event; 0 leaves none behind.
void setFadeDuration(double seconds);
void sendEvent(PowerStateEvent event);
// One light change through the service's fades: the fade time first, then the event.
void changeLight(double fadeSeconds, PowerStateEvent event);
// Switches the LED on or off; false without the service or when it refused.
bool switchLogo(bool on);
// Overridden, the service acts as if the lid were open (the keyboards' backlights are told it is closed), so
// the logo keeps its light with the lid closed; given back, the service acts on the lid again.
void setLidOverridden(bool overridden);

// --- Machine and logo detection ---

// The model identifier ("hw.model"); empty when unreadable.
std::string model();
// Remembers that this Mac showed the LED.
void noteLogo();
// Whether this Mac has the logo LED.
bool hasLogo();
// The logo's PWM node exists in the registry (the handle is released at once).
bool logoNodeFound();

// --- Power, display and lid ---

inline constexpr std::array<int, 3> closedMinuteChoices{5, 15, 30};

// The internal battery's charge 0...1.
std::optional<double> batteryCharge();
// Too hot, or too little battery, to stay lit with the lid closed.
bool closedIsUnsafe();
bool hasExternalDisplay();
// Asks for, or gives back, staying awake with the lid closed; true when the machine is now in the wanted state.
bool keepAwakeWithLidClosed(bool wanted);
// The power-management switch for lid-closed sleep; true when the command was taken.
bool setClamshellSleepDisabled(bool disabled);
// The stored limit; 5, 15 or 30, else 30.
int closedMinutes();
void sleepNow();
// The screen-lock grace period, when there is one to wait for.
std::optional<double> lockDelay();

// --- Lid watcher ---

// Starts the watcher unless the one started before still runs.
void startLidWatcher();
// What the arguments ask: nothing (an ordinary launch: no "--watch-lid", nothing after it, or a word that is not
// a decimal Int32, a leading sign allowed), the watcher for the application's id, or a refusal for a number that
// cannot be that id (0 or below).
struct LidWatcherRequest {
    bool asked = false;
    std::optional<int32_t> pid;
    std::string refusal;
};
LidWatcherRequest lidWatcherRequest(const std::vector<std::string>& arguments);
// Returns at once unless the arguments ask for the watcher. Otherwise it makes the process's services, runs
// the watcher on them and ends the process with status 0; a word that cannot be the application's id (see
// lidWatcherRequest, or this process's own id) ends it with a message and status 2 before anything is changed.
// Called first thing, before any platform is installed.
void runLidWatcherIfAsked(int argc, char** argv,
                          const std::function<std::unique_ptr<ProcessServices>()>& makeServices);

// --- Brightness limits ---

// Lifts the ambient limits (true) or puts them back (false) with administrator rights.
bool setFullRange(bool on);
// The administrator script text for a command and its prompt, both quoted for the script string.
std::string adminScript(const std::string& command, const std::string& prompt);

} // namespace quor::LogoHardware
