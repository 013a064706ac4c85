/*
 * Silver gets its own rim, halo and grey; every other finish shares one set.
 */
#include "Quor/Interface/Models/LidFinishLook.h"

namespace quor {

LidFinishLook lidFinishLook(quorkit::LidFinish finish) {
    auto lid = LidColor::lid(finish);
    if (finish == quorkit::LidFinish::silver) return {lid[0], lid[1], 0.24, 1.35, 0.47};
    return {lid[0], lid[1], 0.11, 1.0, 0.28};
}

} // namespace quor
