#pragma once

#include <QString>

namespace trimora {

// The path of a small test video in the shared cache folder, made with the real ffmpeg
// on first use. Records a test failure when it cannot be made (ffmpeg missing, say).
QString media_fixture(const QString &name);

} // namespace trimora
