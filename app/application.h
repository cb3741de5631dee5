#pragma once

#include <functional>

namespace trimora {

class Dialogs;
class Trimora;

// Runs the program: the root window, one Trimora on it, the event loop until the window
// is closed. `dialogs` replaces the real message boxes and `started` runs once the window
// is built; both are for drivers that exercise the program as a whole.
int run_application(int argc, char *argv[], Dialogs *dialogs = nullptr,
                    const std::function<void(Trimora &)> &started = {});

} // namespace trimora
