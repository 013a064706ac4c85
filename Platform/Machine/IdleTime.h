#pragma once

namespace platform {

// Seconds since the last input event of any kind (the event source's combined state). Thread-safe.
class IdleTime {
public:
    virtual ~IdleTime() = default;
    // +infinity when unreadable: reading 0 would look like the user just came back.
    virtual double secondsSinceLastInput() = 0;
};

} // namespace platform
