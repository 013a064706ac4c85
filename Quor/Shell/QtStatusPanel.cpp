#include "Quor/Shell/QtStatusPanel.h"

#include "Platform/Desktop/QtPanel.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace quor {

namespace {

constexpr double kCornerRadius = 24;
constexpr int kPanelWidth = 320;

// The panel's background: a rounded sheet in the window colour. The content sits on it without an inset,
// pinned to the top, so the panel is as tall as the content asks.
class Sheet final : public QWidget {
public:
    explicit Sheet(QWidget* content) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(content, 0, Qt::AlignTop);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    }
};

// Reports every layout request of the widgets it watches: their size hints may have changed.
class LayoutWatch final : public QObject {
public:
    LayoutWatch(QObject* parent, std::function<void()> onRequest)
        : QObject(parent), onRequest_(std::move(onRequest)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) onRequest_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onRequest_;
};

// The content when none is given (the shell's tests): the application's name and the light's state,
// nothing to click.
class PlaceholderContent final : public QWidget {
public:
    explicit PlaceholderContent(StatusPanel::Engine& engine) : engine_(engine) {
        setFixedWidth(kPanelWidth);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 20, 24, 20);
        layout->setSpacing(6);
        auto* name = new QLabel(this);
        name->setTextFormat(Qt::PlainText);
        name->setText(QStringLiteral("Velaquor"));
        QFont bold = name->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.3);
        name->setFont(bold);
        state_ = new QLabel(this);
        state_->setTextFormat(Qt::PlainText);
        layout->addWidget(name);
        layout->addWidget(state_);
        refresh();
        // The engine notifies before it stores the new value: read it a turn later.
        watch_ = engine_.onWillChange([self = QPointer<PlaceholderContent>(this)] {
            QTimer::singleShot(0, self, [self] {
                if (self) self->refresh();
            });
        });
    }

private:
    void refresh() {
        const char* light = "off";
        switch (engine_.light()) {
        case LogoController::Light::off:
            break;
        case LogoController::Light::steady:
            light = "on";
            break;
        case LogoController::Light::animated:
            light = engine_.effect().rawValue();
            break;
        }
        state_->setText(QStringLiteral("Light: %1").arg(QString::fromUtf8(light)));
    }

    StatusPanel::Engine& engine_;
    QLabel* state_ = nullptr;
    platform::Connection watch_;
};

} // namespace

std::unique_ptr<StatusPanel> makeQtStatusPanel(std::unique_ptr<StatusPanel::Engine> engine, QWidget* content,
                                               StatusPanel::Links links) {
    if (!content) content = new PlaceholderContent(*engine);
    auto* sheet = new Sheet(content);
    auto panel = std::make_unique<platform::QtPanel>(sheet);
    auto status = std::make_unique<StatusPanel>(std::move(engine), std::move(panel), std::move(links));
    StatusPanel* owner = status.get();
    auto* watch = new LayoutWatch(sheet, [owner, alive = owner->token()] {
        if (alive.alive()) owner->contentSizeChanged();
    });
    sheet->installEventFilter(watch);
    content->installEventFilter(watch);
    return status;
}

} // namespace quor
