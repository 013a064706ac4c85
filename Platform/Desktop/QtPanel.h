#pragma once

#include "Platform/Desktop/Panel.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace platform {

// The panel as a frameless tool window on top: it takes the keyboard focus and holds the pointer while it
// shows, so a click anywhere else reaches it first and dismisses it, and so does losing the focus to another
// window. It grabs no keys, so global hot keys keep working while it shows. The content widget fills it.
class QtPanel final : public Panel {
public:
    // Takes over content (may be null: an empty panel).
    explicit QtPanel(QWidget* content = nullptr);
    ~QtPanel() override;
    QtPanel(const QtPanel&) = delete;
    QtPanel& operator=(const QtPanel&) = delete;

    QWidget* window() const;
    QWidget* content() const { return content_; }

    Size fittingSize() const override;
    void show(std::optional<ScreenRect> itemRect) override;
    void hide() override;
    bool isVisible() const override;
    ScreenRect frame() const override;
    void setFrame(const ScreenRect& frame) override;
    void setOpacity(double opacity) override;
    void setIgnoresMouse(bool ignores) override;
    void onDismiss(std::function<void(Dismissal)> handler) override;

private:
    class Window;
    std::unique_ptr<Window> window_;
    QPointer<QWidget> content_;
};

} // namespace platform
