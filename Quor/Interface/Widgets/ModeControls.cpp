/*
 * Shows the controls that belong to the chosen mode and sends their changes to the engine. The
 * constructor makes every block once, and refresh() turns the engine's state into one
 * ModeControlsModel, then shows, fills and dims the blocks from it. A moved slider or flipped
 * switch only calls the engine; the widgets take their values from the state at the next
 * refresh(), which the owner of this widget has to call. LevelBar is the read-only bar of the
 * battery and screen forms and runs its own timer while it has no level to show.
 */
#include "Quor/Interface/Widgets/ModeControls.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quor {

using menustyle::SymbolView;
using menustyle::Tone;

// The opacity effect is made on the first call and reused afterwards; the widget owns it. A widget
// holds one graphics effect at a time, so an effect of another kind would be replaced here.
// Dimming also disables, which stops input to everything inside the widget.
void setDimmed(QWidget* widget, bool dim) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(dim ? 0.45 : 1.0);
    // At full strength the effect would only cost an extra pass.
    effect->setEnabled(dim);
    widget->setEnabled(!dim);
}

// ---- LevelBar ----

LevelBar::LevelBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(6);
}

void LevelBar::setLevel(std::optional<double> level) {
    // This has to come before the clamp, which would let NaN through, and NaN never equals the
    // stored level, so each call would repaint. Infinity becomes 0 as well, not 1, while a finite
    // 1.3 is clamped to 1.
    if (level && !std::isfinite(*level)) level = 0.0;
    if (level) level = std::clamp(*level, 0.0, 1.0);
    if (level == level_) return;
    level_ = level;
    syncTimer();
    update();
}

// Brings the timer in line with the level and the visibility; calling it again without a change
// does nothing. An id of 0 means that no timer runs.
void LevelBar::syncTimer() {
    const bool wanted = !level_ && isVisible();
    if (wanted && !timer_) timer_ = startTimer(1000 / 30);
    if (!wanted && timer_) {
        killTimer(timer_);
        timer_ = 0;
    }
}

// Show and hide events also arrive when a parent block is shown or hidden, so the timer stops with
// the whole form.
void LevelBar::showEvent(QShowEvent*) {
    syncTimer();
}
void LevelBar::hideEvent(QHideEvent*) {
    syncTimer();
}

void LevelBar::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) return;
    // One pass takes 45 ticks of 1000 / 30 = 33 ms, about 1.5 seconds. The remainder keeps the
    // phase below 1, and a stopped bar goes on from where it was.
    phase_ = std::fmod(phase_ + 1.0 / 45.0, 1.0);
    update();
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), height());
    const double r = track.height() / 2;
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, r, r);
    painter.fillPath(trackPath, menustyle::primary(palette(), 0.1));
    QRectF fill;
    if (level_) {
        fill = QRectF(0, 0, track.width() * *level_, track.height());
    } else {
        // A segment of a third that travels across.
        const double segment = track.width() / 3;
        // Runs from just outside the left end to just outside the right one, so the wrap is not
        // seen. For a track of 240 the segment is 80 wide and its left edge goes from -80 to 240;
        // at phase 0.5 it is at -80 + 0.5 * 320 = 80, in the middle.
        fill = QRectF(-segment + phase_ * (track.width() + segment), 0, segment, track.height());
    }
    // The clip cuts off the part of the segment outside the track and keeps a short fill within
    // the rounded end.
    painter.setClipPath(trackPath);
    QPainterPath fillPath;
    fillPath.addRoundedRect(fill, r, r);
    painter.fillPath(fillPath, menustyle::accent(palette()));
}

// ---- ModeControls ----

namespace {

QWidget* column(QWidget* parent, QMargins margins, int spacing) {
    auto* w = new QWidget(parent);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return w;
}

// Only for widgets made by column(): the cast is unchecked, and a barRow() has a horizontal
// layout.
QVBoxLayout* vbox(QWidget* w) {
    return static_cast<QVBoxLayout*>(w->layout());
}

// symbol, middle, symbol; the symbols framed 20 wide.
QWidget* barRow(QWidget* parent, const char* left, double leftPoints, QWidget* middle, const char* right,
                double rightPoints) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SymbolView(left, leftPoints, QSize(20, 20), Tone::secondary, row));
    // The bars and sliders are made without a parent; from here the row owns them. The stretch
    // gives them all the width the two symbols leave.
    middle->setParent(row);
    layout->addWidget(middle, 1);
    layout->addWidget(new SymbolView(right, rightPoints, QSize(20, 20), Tone::secondary, row));
    return row;
}

// Calls the engine through the slider's move, for sliders whose setter cannot ask the user.
void bindSlider(LevelSlider* slider, std::function<void(double)> set) {
    slider->onChange = [set = std::move(set)](double v) {
        // A value that is not finite is dropped here and never reaches the engine.
        if (std::isfinite(v)) set(v);
    };
}

} // namespace

ModeControls::ModeControls(InterfaceEngine& engine, Factory agentsPanel, ShowSettings showSettings,
                           QWidget* parent)
    : QWidget(parent), engine_(engine), showSettings_(std::move(showSettings)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // 1. The level block, in one of three forms.
    level_ = column(this, {0, 12, 0, 0}, 0);
    layout->addWidget(level_);

    batteryForm_ = column(level_, {}, 6);
    batteryBar_ = new LevelBar;
    vbox(batteryForm_)->addWidget(barRow(batteryForm_, "sun.min", 13, batteryBar_, "sun.max.fill", 13));
    batterySentence_ = menustyle::label({}, 12, QFont::Normal, Tone::secondary, true, batteryForm_);
    // 28 is the symbol's 20 plus the row's spacing of 8, so the sentence starts under the bar's
    // left end.
    batterySentence_->setContentsMargins(28, 0, 0, 0);
    vbox(batteryForm_)->addWidget(batterySentence_);
    vbox(level_)->addWidget(batteryForm_);

    screenForm_ = column(level_, {}, 6);
    screenBar_ = new LevelBar;
    vbox(screenForm_)->addWidget(barRow(screenForm_, "sun.min", 13, screenBar_, "sun.max.fill", 13));
    screenNote_ = menustyle::label({}, 12, QFont::Normal, Tone::secondary, true, screenForm_);
    // label() makes plain text, in which the link would show as markup. Both inserted texts are
    // escaped below because the label now reads HTML.
    screenNote_->setTextFormat(Qt::RichText);
    // With external links off a click emits linkActivated, which is connected below.
    screenNote_->setOpenExternalLinks(false);
    screenNote_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    screenNote_->setContentsMargins(28, 0, 0, 0);
    {
        const QColor link = menustyle::primary(screenNote_->palette(), 0.75);
        screenNote_->setText(
            QStringLiteral("%1<a href=\"velaquor-settings:logo\" style=\"color: rgba(%2,%3,%4,%5); "
                           "text-decoration: underline\">%6</a>")
                .arg(QString::fromUtf8(ModeControlsModel::matchesScreenText).toHtmlEscaped())
                .arg(link.red())
                .arg(link.green())
                .arg(link.blue())
                .arg(link.alphaF())
                .arg(QString::fromUtf8(ModeControlsModel::matchesScreenLink).toHtmlEscaped()));
    }
    // The link opens our own settings page whatever it says; it is never handed to the system.
    QObject::connect(screenNote_, &QLabel::linkActivated, this, [this](const QString&) {
        if (showSettings_) showSettings_(std::string(ModeControlsModel::settingsTab));
    });
    vbox(screenForm_)->addWidget(screenNote_);
    vbox(level_)->addWidget(screenForm_);

    brightness_ = new LevelSlider;
    sliderForm_ = barRow(level_, "sun.min", 13, brightness_, "sun.max.fill", 13);
    bindSlider(brightness_, [this](double v) { engine_.setLogo(v); });
    vbox(level_)->addWidget(sliderForm_);

    // 2. The breath's speed.
    breatheSlider_ = new LevelSlider;
    breathe_ = barRow(this, "tortoise", 12, breatheSlider_, "hare", 12);
    // barRow() sets no margins, so the gap above is added here. It belongs to the row and
    // disappears with it when the row is hidden.
    breathe_->layout()->setContentsMargins(0, 8, 0, 0);
    breathe_->setToolTip(QString::fromUtf8(ModeControlsModel::breatheHelp));
    bindSlider(breatheSlider_, [this](double v) { engine_.setBreatheSpeed(v); });
    layout->addWidget(breathe_);

    // 3. The direct music look.
    direct_ = column(this, {}, 0);
    feel_ = new LevelSlider;
    feelRow_ = barRow(direct_, "waveform", 10, feel_, "waveform", 16);
    feelRow_->layout()->setContentsMargins(0, 8, 0, 0);
    feelRow_->setToolTip(QString::fromUtf8(ModeControlsModel::feelHelp));
    bindSlider(feel_, [this](double v) { engine_.setMusicBetaFeel(v); });
    vbox(direct_)->addWidget(feelRow_);
    directSwitches_ = column(direct_, {28, 8, 0, 0}, 6);
    dark_ = new MenuSwitch(QString::fromUtf8(ModeControlsModel::darkTitle), std::nullopt, directSwitches_);
    dark_->onFlip = [this](bool on) { ModeControlsModel::setDarkBetweenBeats(engine_, on); };
    fastFlashing_ = new MenuSwitch(QString::fromUtf8(ModeControlsModel::fastFlashingTitle), std::nullopt,
                                   directSwitches_);
    fastFlashing_->setToolTip(QString::fromUtf8(ModeControlsModel::fastFlashingHelp));
    // Turning it on asks first; a refusal republishes the old value, which the next redraw shows.
    fastFlashing_->onFlip = [this](bool on) { engine_.setFastFlashing(on); };
    vbox(directSwitches_)->addWidget(dark_);
    vbox(directSwitches_)->addWidget(fastFlashing_);
    vbox(direct_)->addWidget(directSwitches_);
    layout->addWidget(direct_);

    // 4. The classic music look. The strength row greys on its own while the strobe is on, inside the idle
    // dimming that every block wears.
    classic_ = column(this, {}, 0);
    intensityIdle_ = column(classic_, {}, 0);
    intensity_ = new LevelSlider;
    intensityRow_ = barRow(intensityIdle_, "waveform", 10, intensity_, "waveform", 16);
    intensityRow_->layout()->setContentsMargins(0, 8, 0, 0);
    intensityRow_->setToolTip(QString::fromUtf8(ModeControlsModel::intensityHelp));
    bindSlider(intensity_, [this](double v) { engine_.setMusicIntensity(v); });
    vbox(intensityIdle_)->addWidget(intensityRow_);
    vbox(classic_)->addWidget(intensityIdle_);
    strobeIdle_ = column(classic_, {28, 8, 0, 0}, 0);
    strobe_ = new MenuSwitch(QString::fromUtf8(ModeControlsModel::strobeTitle),
                             QString::fromUtf8(ModeControlsModel::strobeDetail), strobeIdle_);
    strobe_->onFlip = [this](bool on) { engine_.setMusicStrobe(on); };
    vbox(strobeIdle_)->addWidget(strobe_);
    vbox(classic_)->addWidget(strobeIdle_);
    layout->addWidget(classic_);

    // 5. The agents panel.
    agents_ = column(this, {}, 0);
    // Without a factory, or when it returns null, the block's layout stays empty, and refresh()
    // tests for that.
    if (agentsPanel) {
        if (QWidget* panel = agentsPanel(engine_, agents_)) vbox(agents_)->addWidget(panel);
    }
    layout->addWidget(agents_);

    refresh();
}

void ModeControls::refresh() {
    const EngineState& s = engine_.state();
    // Everything below reads this one model, so all blocks show the same moment. Sliders and
    // switches in hidden blocks are set too and are up to date when their block appears.
    model_ = ModeControlsModel::make(s, engine_.isDirect());
    const ModeControlsModel& m = model_;
    using Form = ModeControlsModel::LevelForm;

    batteryForm_->setVisible(m.levelForm == Form::battery);
    screenForm_->setVisible(m.levelForm == Form::screen);
    sliderForm_->setVisible(m.levelForm == Form::slider);
    if (m.levelForm == Form::battery) {
        batteryBar_->setLevel(m.level);
        batterySentence_->setText(QString::fromStdString(m.batterySentence));
    } else if (m.levelForm == Form::screen) {
        screenBar_->setLevel(m.level);
    } else {
        // The bars take an empty level and show the moving segment; the slider gets 0 instead.
        brightness_->setLevel(m.level.value_or(0));
        sliderForm_->setToolTip(QString::fromStdString(m.sliderHelp));
    }
    setDimmed(level_, m.idle);

    breathe_->setVisible(m.showBreathe);
    breatheSlider_->setLevel(m.breatheSpeed);
    setDimmed(breathe_, m.idle);

    direct_->setVisible(m.showDirectMusic);
    feel_->setLevel(m.feel);
    dark_->setOn(m.darkBetweenBeats);
    fastFlashing_->setOn(m.fastFlashing);
    setDimmed(feelRow_, m.idle);
    setDimmed(directSwitches_, m.idle);

    classic_->setVisible(m.showClassicMusic);
    intensity_->setLevel(m.intensity);
    strobe_->setOn(m.strobe);
    // The row sits inside intensityIdle_, so the two dimmings multiply: with both on it is drawn
    // at 0.45 * 0.45, about 0.2. Enabling the row does not make it usable while the outer block is
    // disabled.
    setDimmed(intensityRow_, !m.intensityEnabled);
    setDimmed(intensityIdle_, m.idle);
    setDimmed(strobeIdle_, m.idle);

    // The count keeps an empty block hidden in the agents mode when no panel was made.
    agents_->setVisible(m.showAgents && agents_->layout()->count() > 0);
}

} // namespace quor
