#pragma once

#include "Quor/Interface/Models/InterfaceEngine.h"

#include <string>

namespace quor {

// The strip at the top of the panel while the updater holds a newer version for the user. It takes no room at
// all while nothing waits. A click asks the engine to start the updater's own check (whose window presents
// the update); the updater clears the version once the user has looked, and the strip goes away.
struct UpdateBannerView {
    bool visible = false;
    // "Velaquor <version> is ready": the version comes from the update feed, so it is one line of plain text.
    std::string title;
    std::string action = "See What's New";
};

class UpdateBannerModel {
public:
    explicit UpdateBannerModel(InterfaceEngine& engine) : engine_(engine) {}

    UpdateBannerView view() const;
    // Does nothing while nothing waits.
    void click();

private:
    InterfaceEngine& engine_;
};

} // namespace quor
