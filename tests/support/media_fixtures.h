#pragma once

#include <QString>

#include <functional>

namespace trimora {

// Makes a fixture at the given path; returns what went wrong, or "" on success.
using FixtureMaker = std::function<QString(const QString &target)>;

// The path of a small test video in the shared cache folder, made with the real ffmpeg
// on first use. Records a test failure when it cannot be made (ffmpeg missing, say).
QString media_fixture(const QString &name);

// The same for a fixture whose recipe lives elsewhere: made by make on first use under
// the name (which may hold a subfolder) and renamed into place when complete.
QString cached_fixture(const QString &name, const FixtureMaker &make);

} // namespace trimora
