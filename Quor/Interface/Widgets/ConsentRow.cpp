/*
 * Lays out a question with its explanation and two answer links under a divider, and shows or
 * hides the whole block by what ConsentRowModel says of the engine's state. Either link passes the
 * answer to the model and then refreshes the row. The row does not subscribe to engine changes
 * itself, so whoever holds it must call refresh() when the state changes elsewhere.
 */
#include "Quor/Interface/Widgets/ConsentRow.h"

#include "Quor/Interface/Models/ConsentRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quor {

using menustyle::Tone;

AnalyticsConsentRow::AnalyticsConsentRow(InterfaceEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new MenuDivider(this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 6, 0, 6);
    body->setSpacing(3);
    body->addWidget(menustyle::label(QString::fromUtf8(ConsentRowModel::question), 13, QFont::Normal,
                                     Tone::primary, false, this));
    body->addWidget(menustyle::label(QString::fromUtf8(ConsentRowModel::explanation), 12, QFont::Normal,
                                     Tone::secondary, true, this));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->setSpacing(14);
    share_ =
        new LinkButton(QString::fromUtf8(ConsentRowModel::shareTitle), 13, QFont::Normal, std::nullopt, this);
    decline_ = new LinkButton(QString::fromUtf8(ConsentRowModel::declineTitle), 13, QFont::Normal,
                              menustyle::text(palette(), Tone::secondary), this);
    // The model is told first, because refresh() reads the engine's state anew to decide whether
    // the row stays.
    share_->onClick = [this] {
        ConsentRowModel::share(engine_);
        refresh();
    };
    decline_->onClick = [this] {
        ConsentRowModel::decline(engine_);
        refresh();
    };
    buttons->addWidget(share_);
    buttons->addWidget(decline_);
    // Takes up the spare width so that the two links stay together at the leading edge.
    buttons->addStretch(1);
    body->addLayout(buttons);
    outer->addLayout(body);
    refresh();
}

void AnalyticsConsentRow::refresh() {
    setVisible(ConsentRowModel::visible(engine_.state()));
}

} // namespace quor
