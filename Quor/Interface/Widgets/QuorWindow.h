#pragma once

// The application's decorated top-level windows (settings, what's new, no logo): titled and closable, never
// resizable or minimisable by the user, hidden rather than destroyed when closed, and always exactly as
// large as their content wants.
//
// Fitting: the window's size follows its content's size hint (its height for its width when it has one).
// Whenever the content's layout changes (a tab is chosen, a row appears or goes), the window fits again,
// keeping its left and top edges where they are. While the window is on screen that change runs over
// WindowFit::kSeconds (0.25 s) with the ease-in-ease-out curve, stepped on the main loop (so tests drive it
// on the virtual clock); before the window is first shown, when it is shown again, and while the engine's
// state asks to reduce motion, the size is set at once.

#include "Quor/Interface/Models/InterfaceEngine.h"
#include "Quor/Interface/Models/WindowLook.h"
#include "Quor/Shell/PanelAnimation.h"

#include <QWidget>

class QVBoxLayout;

namespace quor {

class QuorWindow : public QWidget {
public:
    enum class Style {
        // The settings window: its title is the page's.
        settings,
        // What's new and no logo: titled "Velaquor", and it can be moved by dragging its background.
        common,
    };

    // The engine is read for the reduce-motion setting at each fit; it outlives the window.
    QuorWindow(InterfaceEngine& engine, Style style, QWidget* content = nullptr);
    ~QuorWindow() override;

    // Takes ownership of the content (the old one is deleted), then fits at once.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    Style style() const { return style_; }

    // Fits the window to its content now: animated only when asked, on screen and motion is not reduced.
    void fitToContent(bool animate);
    // The size the content wants, in logical pixels.
    QSize wantedSize() const;
    // A size change is under way.
    bool fitting() const { return animation_.running(); }

    // Shows the window if hidden (fitted at once first), raises it and makes it the active window.
    void bringToFront();

    void setVisible(bool visible) override;

protected:
    // Drops every layout's remembered sizes in the window, so that the next size asked is worked out anew.
    void forgetLayouts();
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void resizeTo(QSize size);

    InterfaceEngine& engine_;
    Style style_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    PanelAnimation animation_;
    QSize animatingTo_;
};

} // namespace quor
