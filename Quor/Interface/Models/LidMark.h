#pragma once

namespace quor {

// The mark drawn on the lid pictures: our own neutral logo mark, or a plain disc in a "--demo" run (whose lid
// is space black too, so demonstration pictures never depend on the machine).
enum class LidMark { appleLogo, disc };

inline LidMark lidMark(bool demo) {
    return demo ? LidMark::disc : LidMark::appleLogo;
}

} // namespace quor
