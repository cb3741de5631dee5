#pragma once

namespace trimora {

// The rules that differ between Windows and other systems take the platform as a
// parameter, so that both sets of rules can be exercised on any machine.
enum class Platform { Windows, Posix };

constexpr Platform current_platform()
{
#ifdef _WIN32
    return Platform::Windows;
#else
    return Platform::Posix;
#endif
}

} // namespace trimora
