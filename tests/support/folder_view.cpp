#include "support/folder_view.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace trimora::test {

namespace {

// The output and exit status of a program run to its end; a program that is not there
// fails with a text.
QString run(const QString &program, const QStringList &arguments)
{
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        return program + u" is not installed"_s;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(found, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return program + u" failed: "_s + QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}

dev_t device_of(const QString &path)
{
    struct stat facts {};
    return ::stat(QFile::encodeName(path).constData(), &facts) == 0 ? facts.st_dev : 0;
}

} // namespace

FolderView::FolderView(const QString &folder)
{
    problem = run(u"bindfs"_s, {u"--no-allow-other"_s, folder, mount_point.path()});
    needs_unmount = problem.isEmpty();
    // Mounted, and really elsewhere: a view on the same device would test nothing.
    is_mounted = needs_unmount && device_of(mount_point.path()) != device_of(folder);
    if (needs_unmount && !is_mounted)
        problem = u"the view is on the folder's own device"_s;
}

FolderView::~FolderView()
{
    if (needs_unmount && !run(u"fusermount"_s, {u"-u"_s, mount_point.path()}).isEmpty())
        run(u"umount"_s, {mount_point.path()});
}

QString FolderView::file(const QString &name) const
{
    return QDir(mount_point.path()).filePath(name);
}

} // namespace trimora::test
