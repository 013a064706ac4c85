/*
 * Builds a message box from each request, runs it modally and turns the clicked button back into
 * its index in the request. The button pointers, kept in request order, link the two halves, since
 * the box may lay buttons out differently by role.
 */
#include "Platform/Desktop/QtAlerts.h"

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace platform {

AlertAnswer QtAlerts::runModal(const AlertRequest& request) {
    if (activate_) activate_();
    QMessageBox box;
    // Keeps Qt from taking a message that holds tags for rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(request.message));
    box.setInformativeText(QString::fromStdString(request.informative));
    QIcon appIcon = QApplication::windowIcon();
    if (request.icon == AlertRequest::Icon::application && !appIcon.isNull())
        box.setIconPixmap(appIcon.pixmap(64, 64));
    else
        box.setIcon(request.style == AlertRequest::Style::warning ? QMessageBox::Warning
                                                            : QMessageBox::Information);
    std::vector<QPushButton*> buttons;
    for (size_t i = 0; i < request.buttons.size(); ++i) {
        const auto& title = request.buttons[i];
        // Position is tested before title: a first button titled "Cancel" gets the accept role,
        // yet still becomes the escape button below.
        auto role = i == 0              ? QMessageBox::AcceptRole
                    : title == "Cancel" ? QMessageBox::RejectRole
                                        : QMessageBox::ActionRole;
        buttons.push_back(box.addButton(QString::fromStdString(title), role));
        if (title == "Cancel") box.setEscapeButton(buttons.back());
    }
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    // The box takes ownership of the check box.
    if (request.suppressionTitle) box.setCheckBox(new QCheckBox(QString::fromStdString(*request.suppressionTitle)));
    box.exec();

    AlertAnswer answer;
    // With no requested buttons the box supplies its own, which matches nothing here, so
    // answer.button keeps its initial value.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) answer.button = static_cast<int>(i);
    answer.suppressed = box.checkBox() && box.checkBox()->isChecked();
    return answer;
}

void QtAlerts::beep() {
    QApplication::beep();
}

} // namespace platform
