#pragma once

#include <string>
#include <vector>

namespace platform {

// The system's control centre: asked to reload the controls of a kind so that a toggle shows a new state.
class ControlCenter {
public:
    virtual ~ControlCenter() = default;
    virtual void reloadControls(const std::string& kind) = 0;
};

// There is no control centre to tell on Linux: the control reads the stored state itself. The requests are
// kept so that whoever watches can see them. Main thread only.
class RecordingControlCenter final : public ControlCenter {
public:
    void reloadControls(const std::string& kind) override { reloads_.push_back(kind); }
    const std::vector<std::string>& reloads() const { return reloads_; }

private:
    std::vector<std::string> reloads_;
};

namespace controls {
inline constexpr const char* kLogoKind = "co.ketterfold.velaquor.logo";
} // namespace controls

} // namespace platform
