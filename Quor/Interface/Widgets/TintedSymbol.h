#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <string>

namespace quor {

// One symbol of the catalogue at a point size in one colour, as a small fixed-size widget (as wide as the
// symbol's proportions make it at that height).
class TintedSymbol : public QWidget {
public:
    TintedSymbol(std::string name, double pointSize, QColor tint, QWidget* parent = nullptr);

    void setSymbol(std::string name, QColor tint);
    const std::string& symbol() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fit();

    std::string name_;
    double pointSize_;
    QColor tint_;
};

} // namespace quor
