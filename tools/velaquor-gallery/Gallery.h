#pragma once

#include "tests/support/FakeInterfaceEngine.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace gallery {

// One picture of the gallery: the file's name without ".png", and the view to draw, made over an engine whose
// state the function sets first. The view is shown offscreen, given a turn to lay out and grabbed.
struct State {
    std::string name;
    std::function<std::unique_ptr<QWidget>(quor::testing::FakeInterfaceEngine& engine)> make;
};

// Adds states to the gallery; each file of pictures registers its own with a static Registration.
void add(State state);

struct Registration {
    explicit Registration(std::initializer_list<State> states) {
        for (const State& s : states)
            add(s);
    }
};

} // namespace gallery
