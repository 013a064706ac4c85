#pragma once

#include "Platform/Desktop/KeyRecorderFilter.h"
#include "Quor/Interface/Models/ShortcutRecorder.h"
#include "Quor/Interface/Widgets/Form.h"

#include <QPushButton>

namespace quor {

// The hot-key recorder row of the General page: "Logo on/off shortcut" with its state line, an optional
// Reset button and the combination's button. While recording, the application-wide key filter takes every
// key (no shortcut of the application fires) and the window's losing focus, or the row's going out of
// sight (another tab, the window closing), ends the recording with the old combination.
class ShortcutRow final : public FormRow {
public:
    explicit ShortcutRow(InterfaceEngine& engine, QWidget* parent = nullptr);
    ~ShortcutRow() override;

    // Redraws from the engine's state and the recorder's.
    void refresh();

    ShortcutRecorder& recorder() { return recorder_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* shortcutButton() const { return button_; }
    const platform::KeyRecorderFilter& filter() const { return filter_; }
    // Refused combinations so far (each also beeps).
    int beeps() const { return beeps_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    platform::KeyRecorderFilter filter_;
    ShortcutRecorder recorder_;
    QPushButton* reset_;
    QPushButton* button_;
    int beeps_ = 0;
};

} // namespace quor
