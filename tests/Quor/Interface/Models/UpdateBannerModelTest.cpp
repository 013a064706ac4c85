// The update banner: hidden while nothing waits, its text, and the click.
#include "Quor/Interface/Models/UpdateBannerModel.h"
#include "tests/support/FakeInterfaceEngine.h"

#include <gtest/gtest.h>

namespace {

using quor::UpdateBannerModel;
using quor::testing::FakeInterfaceEngine;

TEST(UpdateBannerModel, ShowsOnlyWhileAVersionWaits) {
    struct Case {
        const char* name;
        std::optional<std::string> available;
        bool visible;
        const char* title;
    };
    // Whitespace inside the version is flattened: in "1.4\nbeta\t2" the newline and the tab each
    // turn into one space, giving "1.4 beta 2". An empty string counts the same as no value.
    const Case cases[] = {
        {"nothing waits", std::nullopt, false, ""},
        {"an empty version is nothing", std::string(), false, ""},
        {"1.3 waits", std::string("1.3"), true, "Velaquor 1.3 is ready"},
        {"the feed's text stays on one line", std::string("1.4\nbeta\t2"), true,
         "Velaquor 1.4 beta 2 is ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case keeps an earlier click out of the call count.
        FakeInterfaceEngine engine;
        engine.current.hasUpdater = true;
        engine.current.updateAvailable = c.available;
        UpdateBannerModel model(engine);
        auto v = model.view();
        EXPECT_EQ(v.visible, c.visible);
        EXPECT_EQ(v.title, c.title);
        // The button text does not depend on visibility, so it is checked for hidden cases too.
        EXPECT_EQ(v.action, "See What's New");
        // Clicking while hidden must do nothing, hence zero calls expected then.
        model.click();
        EXPECT_EQ(engine.calls.size(), c.visible ? 1u : 0u);
        // The size check above does not stop the test, and an empty list has no first element to
        // read.
        if (c.visible) {
            EXPECT_EQ(engine.calls[0], "checkForUpdates");
        }
    }
}

} // namespace
