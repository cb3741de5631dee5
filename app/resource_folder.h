#pragma once

#include "common/platform.h"

#include <QString>

namespace trimora {

enum class RunKind { Development, Packaged };

// An installed program lives in <prefix>/bin with its resources in
// <prefix>/share/trimora; on Windows the package keeps them beside the executable.
// A development run is an executable in the build tree with its resources beside it.
RunKind run_kind(const QString &executable_folder, Platform platform = current_platform());

// Where the program's own resources (the window icon) are found.
QString resource_folder(const QString &executable_folder, Platform platform = current_platform());

} // namespace trimora
