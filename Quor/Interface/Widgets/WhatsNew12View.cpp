/*
 * Lays out two tiles with moving art, three with text only and a footer, and draws the art. Each
 * art widget has a timer that only asks for a repaint; the frame itself is worked out in
 * paintEvent from the platform clock, so a late tick skips ahead and doesn't slow the motion. The
 * timers start on show, unless motion is reduced, and stop on hide. Clicks go to the model or the
 * engine, and an engine change reaches the tiles' buttons and marks through refresh and the
 * equalizer through schedule.
 */
#include "Quor/Interface/Widgets/WhatsNew12View.h"

#include "Platform/Core/Platform.h"
#include "Platform/Desktop/QtSymbols.h"
#include "Quor/Interface/Models/LidMark.h"
#include "Quor/Interface/Widgets/Form.h"
#include "Quor/Interface/Widgets/QuorDisc.h"
#include "Quor/Interface/Widgets/WindowButtons.h"
#include "Quor/Interface/Widgets/WindowLook.h"
#include "Quor/Interface/Widgets/WindowParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quor {

namespace {

constexpr double kTileRadius = 14;
// Used both for the gradient in paintTile and for the height of BigTile's band widget, so the art
// is centred on exactly the area that is painted dark.
constexpr int kArtHeight = 108;
const QColor kArtTop = QColor::fromRgbF(0.192f, 0.186f, 0.192f);
const QColor kArtBottom = QColor::fromRgbF(0.137f, 0.132f, 0.137f);

QColor primaryAt(const QWidget* w, double opacity) {
    QColor c = primaryColor(w->palette());
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// The tile's rounded box: the primary colour at 6 % inside and at 8 % along its edge; a big tile has its art
// band across the top, clipped to the same corners.
void paintTile(QPainter& p, const QWidget* tile, bool artBand) {
    p.setRenderHint(QPainter::Antialiasing);
    // Pulled in by half a unit so that the edge, 1 wide, stays inside the widget: a stroke centred
    // on 0.5 covers 0 to 1, while one centred on 0 would lose its outer half.
    const QRectF box = QRectF(tile->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kTileRadius, kTileRadius);
    p.fillPath(shape, primaryAt(tile, 0.06));
    if (artBand) {
        p.save();
        p.setClipPath(shape);
        QLinearGradient band(0, 0, 0, kArtHeight);
        band.setColorAt(0, kArtTop);
        band.setColorAt(1, kArtBottom);
        p.fillRect(QRectF(0, 0, tile->width(), kArtHeight), band);
        // The clip must be gone before the edge is drawn, or it would cut off the outer half of
        // the stroke. The edge comes last so that it also runs over the art band.
        p.restore();
    }
    p.setPen(QPen(primaryAt(tile, 0.08), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

// A tile with text only. Callers fill it through column(), whose cast holds as long as the layout
// made in the constructor stays the widget's layout.
class BentoTile : public QWidget {
public:
    explicit BentoTile(QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(5);
    }
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintTile(p, this, false);
    }
};

// A tile with art above its text. The band widget only places the art in the middle; the dark
// background behind it is painted by the tile, and callers add their texts and buttons through
// text().
class BigTile : public QWidget {
public:
    BigTile(QWidget* art, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* band = new QWidget(this);
        band->setFixedHeight(kArtHeight);
        auto* centre = new QHBoxLayout(band);
        centre->setContentsMargins(0, 0, 0, 0);
        // The band takes over the art, which the view creates without a parent.
        art->setParent(band);
        centre->addWidget(art, 0, Qt::AlignCenter);
        column->addWidget(band);
        text_ = new QVBoxLayout;
        text_->setContentsMargins(14, 12, 14, 14);
        text_->setSpacing(5);
        column->addLayout(text_, 1);
    }
    QVBoxLayout* text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintTile(p, this, true);
    }

private:
    QVBoxLayout* text_;
};

QWidget* bentoTitle(const char* symbol, const char* title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* mark = new QLabel(row);
    // Rendered once, in the highlight colour and at the pixel ratio of this moment.
    mark->setPixmap(platform::Symbols::pixmapAt(symbol, 12, row->palette().color(QPalette::Highlight),
                                                row->devicePixelRatioF()));
    line->addWidget(mark);
    line->addWidget(plainLabel(title, quorFont(13, QFont::DemiBold), row));
    line->addStretch(1);
    return row;
}

QLabel* bentoText(const char* text, QWidget* parent) {
    QLabel* label = plainLabel(text, quorFont(12), parent);
    setTextColor(label, secondaryColor(parent->palette()));
    label->setWordWrap(true);
    return label;
}

QWidget* bentoOn(QWidget* parent) {
    return new SymbolLabel("checkmark.circle.fill", "On", quorFont(12), parent);
}

// The plain lit mark, for a window built without the lid pictures' painter: the halo and the mark's grey
// rising to white with the level.
void plainDisc(QPainter& p, const QRectF& box, double level) {
    // A level that isn't finite counts as 0, and others are held to 0...1. The power keeps the
    // light low for longer on its way up: a level of 0.5 gives about 0.33.
    const double e = std::pow(std::clamp(std::isfinite(level) ? level : 0.0, 0.0, 1.0), 1.6);
    const double size = box.width();
    QRadialGradient halo(box.center(), 2.2 * size);
    // Stops are fractions of the halo's radius, which is 2.2 times the mark's width: 0.18 / 2.2 is
    // about 0.08, and the middle stop lies halfway from there to the rim, at about 0.54. A mark 36
    // wide has a halo reaching 79.2 from its centre.
    halo.setColorAt(0.18 / 2.2, QColor::fromRgbF(1, 1, 1, static_cast<float>(0.26 * e)));
    halo.setColorAt((0.18 / 2.2 + 1) / 2, QColor::fromRgbF(1, 1, 1, static_cast<float>(0.07 * e)));
    halo.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(box.center(), 2.2 * size, 2.2 * size);
    // The halo vanishes at level 0, but the mark keeps a grey of 0.28 and so stays visible on the
    // dark band. At level 0.5 the grey is 0.28 + 0.33 × 0.72, about 0.52.
    const double w0 = 0.28;
    const float grey = static_cast<float>(w0 + e * (1 - w0));
    platform::Symbols::draw(p, "apple.logo", box, QColor::fromRgbF(grey, grey, grey));
}

} // namespace

// ---- SleepLightLid ----

SleepLightLid::SleepLightLid(InterfaceEngine& engine, DiscPainter disc, QWidget* parent)
    : QWidget(parent), engine_(engine), disc_(disc ? std::move(disc) : DiscPainter(plainDisc)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // QTimer counts in whole milliseconds, so an interval of 1/30 s would become 33.
    timer_.setInterval(static_cast<int>(std::lround(1000 * WhatsNew12Model::kLidFrameInterval)));
    QObject::connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void SleepLightLid::showEvent(QShowEvent*) {
    // Without the timer the widget still gets its ordinary paint on show, which draws the still
    // mark.
    if (!engine_.state().reduceMotion) timer_.start();
}

void SleepLightLid::hideEvent(QHideEvent*) {
    timer_.stop();
}

void SleepLightLid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double level =
        WhatsNew12Model::sleepLightLevel(platform::clock().now(), engine_.state().reduceMotion);
    // A square of 36 round the centre: in a widget of 120 by 108 it starts at (42, 36).
    const QRectF box(width() / 2.0 - 18, height() / 2.0 - 18, 36, 36);
    // The painter can be called unchecked, because the constructor puts plainDisc in place of an
    // empty one.
    disc_(p, box, level);
}

// ---- Equalizer ----

Equalizer::Equalizer(InterfaceEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine), model_(engine) {
    // The size, 102 by 66, fits the drawing in paintEvent: the fifteenth bar ends at 14 × 7 + 4 =
    // 102 and the reflection at 52 + 14 = 66. A change to the bars' width, gap or height has to be
    // made in both places.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Music starting or stopping changes the frame rate.
    changed_ = engine_.changed.connect([this] { schedule(); });
    schedule();
}

// Brings the timer in line with the present state, whatever it was before. The call from the
// constructor only sets the interval, since the widget isn't visible yet and the timer stays off.
void Equalizer::schedule() {
    timer_.setInterval(static_cast<int>(std::lround(1000 * model_.equalizerFrameInterval())));
    const bool run = isVisible() && !engine_.state().reduceMotion;
    // A running timer has already taken the new interval, so it is left alone; only a stopped one
    // needs starting.
    if (run && !timer_.isActive()) timer_.start();
    if (!run) timer_.stop();
    // Repaints even when the timer has just been stopped, so that turning on reduce motion
    // replaces the last moving frame with the still one.
    update();
}

void Equalizer::showEvent(QShowEvent*) {
    // Qt marks the widget visible before it delivers this event, so the check in schedule passes.
    schedule();
}

void Equalizer::hideEvent(QHideEvent*) {
    timer_.stop();
}

void Equalizer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool still = engine_.state().reduceMotion;
    const bool live = model_.equalizerLive();
    // Time, level and the live flag are read once for the whole row, so that all bars of a frame
    // show the same moment.
    const double t = platform::clock().now();
    const double level = still ? 0 : model_.equalizerLevel();
    QPainterPath bars;
    for (int i = 0; i < WhatsNew12Model::kBars; ++i) {
        // Bars stand on y = 50 and are 4 to 50 tall for values from 0 to 1: 0 leaves a round dot
        // of 4 by 4, and 0.5 gives 27, with its top at y = 23. The step of 7 is a bar of 4 and a
        // gap of 3.
        const double h = 46 * WhatsNew12Model::barHeight(i, t, level, live, still) + 4;
        bars.addRoundedRect(QRectF(i * 7.0, 50 - h, 4, h), 2, 2);
    }
    QLinearGradient fill(0, 0, 0, 50);
    fill.setColorAt(0, QColor(255, 255, 255));
    fill.setColorAt(1, QColor(255, 255, 255, 140));
    // A soft white glow behind the bars: the row drawn wider at a low opacity, three times.
    p.setPen(Qt::NoPen);
    // The pens are 12, 8 and 4 wide and reach 6, 4 and 2 beyond the bars' edges. Where they
    // overlap the white adds up, so the glow is strongest next to a bar and fades outwards.
    for (int grow : {6, 4, 2}) {
        QPen glow(QColor(255, 255, 255, 30), grow * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.strokePath(bars, glow);
    }
    p.fillPath(bars, fill);
    // The reflection: the row mirrored under its foot, cut to 14 points, at 14 %.
    p.save();
    // Set before the flip, so the rectangle is in the widget's own coordinates, y 52 to 66.
    p.setClipRect(QRectF(0, 52, width(), 14));
    // Together with the flip this sends y to 102 − y. The foot at 50 lands on 52, leaving a gap of
    // 2, and the top of a bar 27 tall goes from 23 to 79, past the clip's end at 66. The gradient
    // turns over with the bars.
    p.translate(0, 52 + 50);
    p.scale(1, -1);
    p.setOpacity(0.14);
    p.fillPath(bars, fill);
    p.restore();
}

// ---- WhatsNew12View ----

WhatsNew12View::WhatsNew12View(InterfaceEngine& engine, std::function<void()> done, DiscPainter disc,
                               QWidget* parent)
    : FittedView(540, parent), engine_(engine), model_(engine) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new QuorHeader("Velaquor 1.2", "", this));

    auto* tiles = new QVBoxLayout;
    tiles->setContentsMargins(20, 18, 20, 16);
    tiles->setSpacing(10);

    auto* big = new QHBoxLayout;
    big->setSpacing(10);
    lid_ = new SleepLightLid(engine, std::move(disc));
    auto* sleep = new BigTile(lid_, this);
    sleep->text()->addWidget(plainLabel("Sleep light", quorFont(14, QFont::DemiBold), sleep));
    sleep->text()->addWidget(
        bentoText("Old MacBooks had a white light that pulsed while they slept. Close the lid "
                  "and the logo does it now.",
                  sleep));
    // The spacer takes up the spare height, so the actions of both big tiles sit at the bottom
    // even if one text needs more lines than the other.
    sleep->text()->addSpacerItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Expanding));
    turnOn_ = new QPushButton("Turn On…", sleep);
    windowMainButton(turnOn_);
    sleep->text()->addWidget(turnOn_, 0, Qt::AlignLeft);
    sleepOn_ = bentoOn(sleep);
    sleep->text()->addWidget(sleepOn_);
    big->addWidget(sleep, 1);

    bars_ = new Equalizer(engine);
    auto* music = new BigTile(bars_, this);
    music->text()->addWidget(plainLabel("Music 2.0", quorFont(14, QFont::DemiBold), music));
    music->text()->addWidget(bentoText(
        "Now analyzes the song: finds the beat, follows the build-up, flashes on the drop.", music));
    music->text()->addSpacerItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Expanding));
    QLabel* needsNewer = plainLabel("Needs macOS 14.2 or later.", quorFont(12), music);
    setTextColor(needsNewer, secondaryColor(palette()));
    needsNewer_ = needsNewer;
    music->text()->addWidget(needsNewer_);
    musicOn_ = bentoOn(music);
    music->text()->addWidget(musicOn_);
    tryIt_ = new QPushButton("Try It", music);
    windowButton(tryIt_);
    music->text()->addWidget(tryIt_, 0, Qt::AlignLeft);
    big->addWidget(music, 1);
    tiles->addLayout(big);

    auto* small = new QHBoxLayout;
    small->setSpacing(10);
    const struct {
        const char* symbol;
        const char* title;
        const char* text;
    } smallTiles[] = {
        {"mic.fill", "Mic", "Reacts to sound in the room. Nothing is recorded."},
        {"sun.max.fill", "Match screen", "New in Settings. The logo dims and brightens with your screen."},
        {"wind", "Breathe", "Now timed like the old sleep light. Five seconds a breath."},
    };
    for (const auto& t : smallTiles) {
        auto* tile = new BentoTile(this);
        tile->column()->addWidget(bentoTitle(t.symbol, t.title, tile));
        tile->column()->addWidget(bentoText(t.text, tile));
        // Keeps title and text at the top when a neighbour's longer text makes the whole row
        // taller.
        tile->column()->addStretch(1);
        small->addWidget(tile, 1);
    }
    tiles->addLayout(small);
    column->addLayout(tiles);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 14, 20, 10);
    footer->setSpacing(4);
    QLabel* question = plainLabel("Questions or feedback?", quorFont(13), this);
    setTextColor(question, secondaryColor(palette()));
    footer->addWidget(question);
    auto* write = new FormLink("Write to me", this);
    write->setFont(quorFont(13));
    footer->addWidget(write);
    footer->addStretch(1);
    done_ = new QPushButton("Done", this);
    windowMainButton(done_);
    footer->addWidget(done_);
    column->addLayout(footer);

    QObject::connect(turnOn_, &QPushButton::clicked, this, [this] {
        // The lid-closed alert's loop may rebuild views: the model only talks to the engine.
        model_.turnOn();
    });
    QObject::connect(tryIt_, &QPushButton::clicked, this, [this] { model_.tryIt(); });
    QObject::connect(write, &QAbstractButton::clicked, this,
                     [this] { engine_.openURL(model_.feedbackURL()); });
    QObject::connect(done_, &QPushButton::clicked, this, [done = std::move(done)] {
        if (done) done();
    });
    changed_ = engine_.changed.connect([this] { refresh(); });
    // Has to come after all the buttons and marks exist, as refresh uses their pointers unchecked.
    // Until it runs, every ending of the two big tiles is in the layout at once.
    refresh();
}

void WhatsNew12View::showEvent(QShowEvent* event) {
    FittedView::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Only a show made by the program is reported to the model.
    if (!event->spontaneous()) model_.appeared();
}

void WhatsNew12View::refresh() {
    const bool sleepOn = model_.sleepTile() == WhatsNew12Model::SleepTile::on;
    turnOn_->setVisible(!sleepOn);
    sleepOn_->setVisible(sleepOn);
    // Read once and compared three times, so at most one of the three endings shows; the layout
    // gives the hidden ones no room.
    const auto tile = model_.musicTile();
    needsNewer_->setVisible(tile == WhatsNew12Model::MusicTile::needsNewerSystem);
    musicOn_->setVisible(tile == WhatsNew12Model::MusicTile::on);
    tryIt_->setVisible(tile == WhatsNew12Model::MusicTile::tryIt);
}

std::unique_ptr<QWidget> makeWhatsNew12View(InterfaceEngine& engine, std::function<void()> close) {
    // The disc keeps its blurred art between frames, so it lives as long as the painter.
    auto disc = std::make_shared<QuorDisc>();
    // Chosen once, when the window is built, and copied into the painter.
    const LidMark mark = lidMark(engine.state().demo);
    // A std::function must be copyable, so the disc is held by a shared pointer: copies of the
    // painter use the same disc, and it goes with the last of them. Only the centre and width of
    // the box are passed on, which is enough for the square box that SleepLightLid gives.
    DiscPainter painter = [disc, mark](QPainter& p, const QRectF& box, double level) {
        disc->paint(p, box.center(), box.width(), level, quorkit::LidFinish::spaceBlack, mark);
    };
    return std::make_unique<WhatsNew12View>(engine, std::move(close), std::move(painter));
}

} // namespace quor
