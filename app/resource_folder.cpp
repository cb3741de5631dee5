/*
 * Works out the resource folder from the executable's folder: the path is made absolute and the
 * run classed as packaged or development, and only a packaged POSIX run is sent to the share
 * folder next to "bin".
 */
#include "app/resource_folder.h"

#include <QDir>
#include <QFileInfo>

namespace trimora {

static QString installed_share_folder(const QString &executable_folder)
{
    // For "/opt/bin" this gives "/opt/share/trimora"; cleanPath folds the ".." as text, without
    // looking at the disk.
    return QDir::cleanPath(executable_folder + u"/../share/trimora");
}

RunKind run_kind(const QString &executable_folder, Platform platform)
{
    // The build tree never puts the executable in a folder named "bin".
    if (QFileInfo(executable_folder).fileName() != u"bin")
        return RunKind::Development;
    if (platform == Platform::Windows)
        return RunKind::Packaged;
    return QFileInfo(installed_share_folder(executable_folder)).isDir() ? RunKind::Packaged
                                                                        : RunKind::Development;
}

QString resource_folder(const QString &executable_folder, Platform platform)
{
    const QString absolute = QFileInfo(executable_folder).absoluteFilePath();
    if (platform == Platform::Posix && run_kind(absolute, platform) == RunKind::Packaged)
        return installed_share_folder(absolute);
    return absolute;
}

} // namespace trimora
