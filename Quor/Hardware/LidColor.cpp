/*
 * Turns the enclosure colour the system reports into a lid finish, and a finish into two gradient
 * stops. current() keeps the first result of detect(), so later calls do not ask the system again.
 */
#include "Quor/Hardware/LidColor.h"

#include "Platform/Core/Once.h"
#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"

#include <algorithm>

namespace quor::LidColor {

quorkit::LidFinish detect() {
    platform::SystemInfo* info = platform::services().systemInfo;
    // Without system information the dark finish stands in, as it does for the demo.
    if (!info) return quorkit::LidFinish::spaceBlack;
    auto arguments = info->arguments();
    if (std::find(arguments.begin(), arguments.end(), "--demo") != arguments.end())
        return quorkit::LidFinish::spaceBlack;
    return quorkit::lidFinish(quorkit::enclosureCode(info->gestaltAnswer(platform::systeminfo::kEnclosureColor)));
}

quorkit::LidFinish current() {
    static platform::Once<quorkit::LidFinish> once;
    return once.get(detect);
}

std::array<Rgb, 2> lid(quorkit::LidFinish finish) {
    if (finish == quorkit::LidFinish::silver) return {Rgb{0.42, 0.43, 0.44, 1}, Rgb{0.32, 0.33, 0.34, 1}};
    return {Rgb{0.192, 0.186, 0.192, 1}, Rgb{0.137, 0.132, 0.137, 1}};
}

} // namespace quor::LidColor
