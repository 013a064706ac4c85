#pragma once

#include "Platform/Desktop/Panel.h"
#include "Platform/Desktop/StatusItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::testing {

// A status item that records what it is given and is pressed by the test.
class FakeStatusItem final : public StatusItem {
public:
    void setImage(const Image& image) override { images.push_back(image); }
    void setHighlighted(bool on) override { highlighted = on; }
    void onMouseDown(std::function<void(bool optionHeld)> handler) override { handler_ = std::move(handler); }
    std::optional<ScreenRect> screenRect() const override { return rect; }
    bool isShowing() const override { return showing; }

    // A left mouse down, with or without Alt; false when nothing listens.
    bool press(bool option = false) {
        if (!handler_) return false;
        auto handler = handler_;
        handler(option);
        return true;
    }

    std::vector<Image> images;
    bool highlighted = false;
    bool showing = true;
    std::optional<ScreenRect> rect = ScreenRect{900, 0, 24, 24};

private:
    std::function<void(bool)> handler_;
};

// Hands out fake items, each showing or not as `itemsShow` says when it is made; keeps a pointer to each
// (valid while its owner keeps the item).
class FakeStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> makeItem() override {
        auto item = std::make_unique<FakeStatusItem>();
        item->showing = itemsShow;
        made.push_back(item.get());
        return item;
    }
    FakeStatusItem* last() const { return made.empty() ? nullptr : made.back(); }

    bool itemsShow = true;
    std::vector<FakeStatusItem*> made;
};

// A panel whose content asks for `content`; it records each show, frame and opacity and is dismissed by the
// test. Its state is readable after it is handed over (keep a pointer).
class FakePanel final : public Panel {
public:
    Size fittingSize() const override { return content; }
    void show(std::optional<ScreenRect> itemRect) override {
        shownUnder.push_back(itemRect);
        ScreenRect under = itemRect.value_or(ScreenRect{});
        frame_ = {under.x + under.width / 2 - content.width / 2, under.bottom() + 1, content.width,
                  content.height};
        visible = true;
    }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    ScreenRect frame() const override { return frame_; }
    void setFrame(const ScreenRect& frame) override {
        frame_ = frame;
        frames.push_back(frame);
    }
    void setOpacity(double value) override {
        opacity = value;
        opacities.push_back(value);
    }
    void setIgnoresMouse(bool ignores) override { ignoresMouse = ignores; }
    void onDismiss(std::function<void(Dismissal)> handler) override { dismiss_ = std::move(handler); }

    // Esc or a click outside, as the window reports it.
    void dismiss(Dismissal why) {
        if (dismiss_)
            dismiss_(why);
        else
            visible = false;
    }

    Size content{320, 400};
    bool visible = false;
    double opacity = 1;
    bool ignoresMouse = false;
    std::vector<std::optional<ScreenRect>> shownUnder;
    std::vector<ScreenRect> frames;
    std::vector<double> opacities;

private:
    ScreenRect frame_;
    std::function<void(Dismissal)> dismiss_;
};

} // namespace platform::testing
