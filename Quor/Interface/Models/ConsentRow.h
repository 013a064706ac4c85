#pragma once

// The usage question near the bottom of the panel: shown until it is answered (here or in the settings),
// then gone for good. Either answer settles it.

#include "Quor/Interface/Models/InterfaceEngine.h"

namespace quor {

struct ConsentRowModel {
    static bool visible(const EngineState& state) { return !state.usageAsked; }
    static void share(InterfaceEngine& engine) { engine.setUsageSharing(true); }
    static void decline(InterfaceEngine& engine) { engine.setUsageSharing(false); }

    static constexpr const char* question = "Help improve Velaquor?";
    static constexpr const char* explanation = "Share which features you use. Nothing personal.";
    static constexpr const char* shareTitle = "Share";
    static constexpr const char* declineTitle = "No Thanks";
};

} // namespace quor
