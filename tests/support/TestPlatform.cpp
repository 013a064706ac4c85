#include "tests/support/TestPlatform.h"

namespace platform::testing {

TestPlatform::TestPlatform() {
    services.clock = &clock;
    services.mainLoop = &loop;
    services.log = &log;
    services.preferences = &preferences;
    mac.install(services);
}

TestPlatform::~TestPlatform() = default;

} // namespace platform::testing
