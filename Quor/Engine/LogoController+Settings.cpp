// The response-curve measurement and the brightness test as the rest of the engine calls them. Neither exists
// yet: no curve is measured or loaded, no sweep runs and no test is ever started.
#include "Quor/Engine/LogoController.h"

namespace quor {

void LogoController::loadCurve() {}

void LogoController::measureIfNeeded() {}

void LogoController::stepSweep() {
    measuring = false;
}

void LogoController::finishTest() {
    testSecondsLeft = std::nullopt;
}

} // namespace quor
