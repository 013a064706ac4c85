#pragma once

#include "Platform/Desktop/StatusItem.h"

#include <QRectF>

#include <functional>
#include <memory>

class QColor;
class QPainter;
class QPixmap;
class QSystemTrayIcon;

namespace platform {

// Draws a named symbol into box; the symbol catalogue provides it. Without one a symbol image stays empty.
using SymbolDrawer = std::function<void(QPainter& painter, const std::string& name, const QRectF& box)>;

// The status item as a QSystemTrayIcon: StatusNotifierItem where a watcher runs on the session bus, else an
// XEmbed icon in the X tray. Without a tray host it never shows (isShowing() false).
class QtStatusItem final : public StatusItem {
public:
    explicit QtStatusItem(SymbolDrawer symbols = {});
    ~QtStatusItem() override;

    void setImage(const Image& image) override;
    void setHighlighted(bool highlighted) override;
    void onMouseDown(std::function<void(bool optionHeld)> handler) override;
    std::optional<ScreenRect> screenRect() const override;
    bool isShowing() const override;

    // The picture the tray gets, at the given device pixel ratio; ink is the colour it is drawn in.
    static QPixmap render(const Image& image, bool highlighted, const QColor& ink, double devicePixelRatio,
                          const SymbolDrawer& symbols);

private:
    void redraw();

    std::unique_ptr<QSystemTrayIcon> icon_;
    SymbolDrawer symbols_;
    Image image_;
    bool highlighted_ = false;
    std::function<void(bool)> onMouseDown_;
};

class QtStatusBar final : public StatusBar {
public:
    explicit QtStatusBar(SymbolDrawer symbols = {}) : symbols_(std::move(symbols)) {}
    std::unique_ptr<StatusItem> makeItem() override;

private:
    SymbolDrawer symbols_;
};

} // namespace platform
