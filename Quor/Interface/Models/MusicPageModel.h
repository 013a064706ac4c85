#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

namespace quor {

// The Music page of the settings window: the one switch between the music drawn straight onto the LED and
// the classic look of fades on the beat, and a footer pointing to the settings that live in the menu. Below
// the system that offers the music mode, only the footer shows.
class MusicPageModel {
public:
    static constexpr const char* classicTitle = "Classic Music";
    static constexpr const char* classicDetail =
        "The original Music, from before version 1.2. Smoother, with less punch.";
    static constexpr const char* footer = "Intensity, Dark between beats and Fast flashing are in the menu, "
                                          "so you can set them while a song plays.";

    struct Content {
        bool showsClassicMusic = false;
        bool classicMusic = false;
    };

    static Content content(const EngineState& state) { return {state.musicAvailable, state.classicMusic}; }

    explicit MusicPageModel(InterfaceEngine& engine) : engine_(engine) {}
    Content content() const { return content(engine_.state()); }

    void setClassicMusic(bool on) {
        if (!engine_.state().musicAvailable) return;
        engine_.setClassicMusic(on);
    }

private:
    InterfaceEngine& engine_;
};

} // namespace quor
