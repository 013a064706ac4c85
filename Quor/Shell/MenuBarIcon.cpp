#include "Quor/Shell/MenuBarIcon.h"

#include <algorithm>
#include <cmath>

namespace quor::MenuBarIcon {

namespace {
constexpr double kCanvas = 24;
} // namespace

const char* symbolName(Cut cut) {
    switch (cut) {
    case Cut::breathe:
        return "wind";
    case Cut::battery:
        return "bolt.fill";
    case Cut::mic:
        return "mic.fill";
    case Cut::music:
        return "music.note";
    case Cut::musicBeta:
        return "waveform";
    case Cut::agents:
        return "sparkles";
    }
    return "";
}

const char* cutName(Cut cut) {
    switch (cut) {
    case Cut::breathe:
        return "Breathe";
    case Cut::battery:
        return "Battery";
    case Cut::mic:
        return "Mic";
    case Cut::music:
        return "Music";
    case Cut::musicBeta:
        return "Music Beta";
    case Cut::agents:
        return "Agents";
    }
    return "";
}

platform::StatusItem::Image image(const State& state, bool showsMode, const SymbolWidth& symbolWidth) {
    using Kind = platform::StatusItem::Image::Kind;
    platform::StatusItem::Image out;
    if (const auto* active = std::get_if<Active>(&state)) {
        out.accessibilityText = std::string("Velaquor, ") + cutName(active->cut);
        if (showsMode) {
            out.kind = Kind::symbol;
            out.symbol = symbolName(active->cut);
            std::optional<double> width = symbolWidth ? symbolWidth(out.symbol) : std::nullopt;
            // A measurement that is not a number leaves the square canvas, as a missing symbol does.
            out.width = width && std::isfinite(*width) ? std::max(kCanvas, std::ceil(*width + 4)) : kCanvas;
            return out;
        }
        out.kind = Kind::disc;
    } else if (std::holds_alternative<Off>(state)) {
        out.kind = Kind::ring;
        out.accessibilityText = "Velaquor, off";
    } else {
        out.kind = Kind::disc;
        out.accessibilityText = "Velaquor";
    }
    out.width = kCanvas;
    return out;
}

} // namespace quor::MenuBarIcon
