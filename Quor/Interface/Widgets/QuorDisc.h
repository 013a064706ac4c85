#pragma once

#include "Quor/Interface/Models/LidMark.h"
#include "QuorKit/LidFinish.h"

#include <QImage>
#include <QPointF>

#include <optional>

class QPainter;

namespace quor {

// The glowing logo mark, drawn with QPainter at a light level on a lid finish: a halo, a wide and a tight
// bloom, a thin outline that the unlit mark shows, and the lit mark with its faint sheen (the layers and
// their opacities are DiscLayers). Used by the lid picture at the top of the panel and by any window that
// shows the glowing mark (the sleep-light art, for one):
//
//     QuorDisc disc;                      // keep it with the view: it holds the blurred art
//     disc.paint(painter, centre, 36, level, LidFinish::spaceBlack, lidMark(state.demo));
//
// The halo and the blooms reach up to 2.2 times `size` beyond the mark's square and are not clipped here:
// clip the painter to the picture first. The blurred images are made once per size, mark and pixel ratio
// (premultiplied) and kept; each frame only varies their opacity. A level that is not finite draws as 0.
class QuorDisc {
public:
    // `size` is the edge of the mark's square in points, centred on `centre`.
    void paint(QPainter& painter, QPointF centre, double size, double level, quorkit::LidFinish finish,
               LidMark mark);

    // How many times the blurred art was made: once per size, for tests that check nothing is blurred per
    // frame.
    int artMade() const { return artMade_; }

private:
    struct Art {
        double size;
        LidMark mark;
        qreal pixelRatio;
        // The white glyph, and the blurred and outlined images with the margins they were drawn with, in
        // points.
        QImage glyph, wideBloom, tightBloom, outline;
        double wideMargin, tightMargin, outlineMargin;
    };
    const Art& art(double size, LidMark mark, qreal pixelRatio);

    std::optional<Art> art_;
    // The lit mark of the current frame, drawn here and then onto the picture in one go.
    QImage litMark_;
    int artMade_ = 0;
};

} // namespace quor
