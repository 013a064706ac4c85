#pragma once

#include "Quor/Interface/Models/AgentLight.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace quor {

class LittleLight;
class TintedSymbol;

// One light row of the agents panel: the animated dot, a title and a detail, the eye while this light is
// being tried, and an optional trailing widget. The whole row is its click target; it is highlighted while it
// is the light the logo shows (a semibold, primary title) and faintly under the pointer. The row's highlight
// reaches kReach pt beyond its content on the left and right: the content starts kReach pt in.
class StateRow : public QWidget {
public:
    static constexpr int kReach = 8;

    StateRow(AgentLight light, const QString& title, const QString& detail, QWidget* parent = nullptr);

    void setActive(bool active);
    void setPreviewing(bool previewing);
    // Appends a widget at the row's end (the "Clear" link); the row keeps it.
    void setTrailing(QWidget* trailing);
    void setOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }
    void setLevel(double level);

    AgentLight light() const { return light_; }
    bool active() const { return active_; }
    bool previewing() const { return previewing_; }
    bool hovering() const { return hovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    AgentLight light_;
    LittleLight* dot_;
    QLabel* title_;
    QLabel* detail_;
    TintedSymbol* eye_;
    QWidget* trailingSlot_;
    std::function<void()> onClick_;
    bool active_ = false;
    bool previewing_ = false;
    bool hovering_ = false;
    bool pressed_ = false;
};

} // namespace quor
