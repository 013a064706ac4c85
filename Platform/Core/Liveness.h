#pragma once

#include <memory>

namespace platform {

// Lets a closure that can outlive its owner (a post, a timer, an observer, a reply) find out whether the
// owner still exists, without keeping it alive. Checked on the thread that destroys the owner (the main
// loop), a token that reads alive stays alive for the rest of that turn.
//
// An owner holds one Liveness as a member; its tokens end when it is destroyed, or earlier with end().
// Copying an owner does not share its life: a copy or an assigned-to owner keeps a life of its own.
class Liveness {
public:
    class Token {
    public:
        Token() = default; // never alive
        bool alive() const { return !life_.expired(); }

    private:
        friend class Liveness;
        explicit Token(std::weak_ptr<const void> life) : life_(std::move(life)) {}
        std::weak_ptr<const void> life_;
    };

    Liveness() = default;
    Liveness(const Liveness&) : Liveness() {}
    Liveness& operator=(const Liveness&) { return *this; }

    Token token() const { return Token(life_); }
    // Ends every token handed out so far and every later one.
    void end() { life_.reset(); }

private:
    std::shared_ptr<const void> life_ = std::make_shared<char>();
};

} // namespace platform
