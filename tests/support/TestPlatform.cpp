/*
 * Points the service pointers at the fixture's own members, then has the simulated Mac, already
 * given its temporary home folder, install into the same struct. The body runs once every member
 * exists.
 */
#include "tests/support/TestPlatform.h"

namespace platform::testing {

TestPlatform::TestPlatform() {
    services.clock = &clock;
    services.mainLoop = &loop;
    services.log = &log;
    services.preferences = &preferences;
    services.loginItems = &loginItems;
    services.controlCenter = &controlCenter;
    services.audio = &audio;
    services.recordPermission = &recordPermission;
    services.alerts = &alerts;
    services.application = &application;
    services.hotKeys = &hotKeys;
    services.urlOpener = &urlOpener;
    mac.setHomeDirectory(home.path());
    mac.install(services);
}

TestPlatform::~TestPlatform() = default;

} // namespace platform::testing
