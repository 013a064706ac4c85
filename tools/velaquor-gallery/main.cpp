// Draws chosen states of the panel and the windows to PNG files for people to look at:
//   velaquor-gallery OUTDIR [NAME...]
// Without names, every state. Runs on the offscreen platform unless another one is asked for.
#include "tools/velaquor-gallery/Gallery.h"

#include "tests/support/TestPlatform.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace gallery {

namespace {
std::vector<State>& states() {
    static std::vector<State> all;
    return all;
}
} // namespace

void add(State state) {
    states().push_back(std::move(state));
}

} // namespace gallery

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velaquor-gallery OUTDIR [NAME...]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The pictures' views read preferences and the clock like the application's; give them a simulated Mac of
    // their own on a virtual clock, so nothing of the user's is read or written.
    platform::testing::TestPlatform platform;

    std::filesystem::path out = argv[1];
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error) {
        std::fprintf(stderr, "velaquor-gallery: cannot make %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    std::vector<std::string> wanted(argv + 2, argv + argc);
    int drawn = 0;
    for (const gallery::State& state : gallery::states()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), state.name) == wanted.end()) continue;
        quor::testing::FakeInterfaceEngine engine;
        std::unique_ptr<QWidget> view = state.make(engine);
        view->show();
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            platform.loop.runPending();
        }
        view->adjustSize();
        QApplication::processEvents();
        QImage picture = view->grab().toImage();
        std::filesystem::path file = out / (state.name + ".png");
        if (picture.isNull() || !picture.save(QString::fromStdString(file.string()))) {
            std::fprintf(stderr, "velaquor-gallery: could not draw %s\n", state.name.c_str());
            return 1;
        }
        std::printf("%s\n", file.c_str());
        ++drawn;
    }
    if (drawn == 0) {
        std::fprintf(stderr, "velaquor-gallery: no state drawn\n");
        return 1;
    }
    return 0;
}
