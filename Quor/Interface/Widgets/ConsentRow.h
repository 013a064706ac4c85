#pragma once

// The usage question near the bottom of the panel: a divider, "Help improve Velaquor?", one line of
// explanation and the Share and No Thanks links. Takes the engine; refresh() shows it until the question is
// answered and then hides it (no room taken).

#include "Quor/Interface/Models/InterfaceEngine.h"
#include "Quor/Interface/Widgets/MenuBlocks.h"

#include <QWidget>

namespace quor {

class AnalyticsConsentRow final : public QWidget {
public:
    explicit AnalyticsConsentRow(InterfaceEngine& engine, QWidget* parent = nullptr);
    void refresh();
    LinkButton* shareLink() const { return share_; }
    LinkButton* declineLink() const { return decline_; }

private:
    InterfaceEngine& engine_;
    LinkButton* share_;
    LinkButton* decline_;
};

} // namespace quor
