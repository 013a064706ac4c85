#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/UpdateBannerModel.h"

#include <QWidget>

class QLabel;

namespace quor {

// The strip at the top of the panel while an update waits: "Velaquor <version> is ready" on the left and "See
// What's New" in the accent colour on the right, on an accent-tinted rounded background that darkens under
// the pointer. A click anywhere on it calls checkForUpdates (the updater's own window then shows the update).
// While nothing waits it is hidden and takes no room; it follows the engine's changes. Its height includes
// the 10 pt of space below the strip.
class UpdateBanner : public QWidget {
public:
    explicit UpdateBanner(InterfaceEngine& engine, QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    QString title() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    QRectF strip() const;

    UpdateBannerModel model_;
    QLabel* title_;
    QLabel* action_;
    platform::Connection changed_;
    bool hovering_ = false;
    bool pressed_ = false;
};

} // namespace quor
