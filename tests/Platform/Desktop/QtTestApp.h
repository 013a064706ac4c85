#pragma once

class QApplication;

namespace platform::testing {

// The one application object of a Qt test process, on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise; made on first use.
QApplication& qtTestApp();

} // namespace platform::testing
