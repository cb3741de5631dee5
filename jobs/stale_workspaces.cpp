/*
 * Tells job workspaces and hidden outputs left by a program that has ended from those still in
 * use, and removes the former. The state lives on disk: an owner's identity, its process number
 * and start time, stands either in a file inside the workspace or on the first line of a marker
 * whose second line is the output's path. Both clean-ups read it back through parse_owner and ask
 * is_running before they delete. A folder or marker whose owner cannot be read or parsed is left
 * in place.
 */
#include "jobs/stale_workspaces.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <functional>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

// A process number and, where the system tells, when that process started: together
// they name one process even after its number has been given to another.
struct ProcessIdentity {
    qint64 pid = 0;
    // Empty where start_time_of has no answer, as on systems other than Linux.
    QByteArray start_time;
    bool operator==(const ProcessIdentity &) const = default;
};

// On Linux an empty answer means that the process is gone, is a zombie or cannot be read;
// is_running takes each of these as ended.
QByteArray start_time_of(qint64 pid)
{
#ifdef Q_OS_LINUX
    // Field 22 of /proc/PID/stat, counted after the name, which may hold spaces.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The name stands in parentheses and may hold one itself, as in "12 (a) b) S 1", so only the
    // last one surely ends it.
    const qsizetype name_end = text.lastIndexOf(')');
    if (name_end < 0)
        return {};
    // Skips the parenthesis and the space after it, so that the state comes first.
    const QList<QByteArray> fields = text.mid(name_end + 2).split(' ');
    // fields[0] is field 3 (the state); a zombie has ended already.
    if (fields.size() < 20 || fields[0] == "Z")
        return {};
    // Field 22 is at index 19, since index 0 is field 3.
    return fields[19];
#else
    (void)pid;
    return {};
#endif
}

// On Linux the start time must match too, so a number given to another process counts as ended;
// elsewhere the number alone decides.
bool is_running(const ProcessIdentity &owner)
{
    // On POSIX, kill would take 0 or a negative number as a process group.
    if (owner.pid <= 0)
        return false;
#if defined(Q_OS_LINUX)
    const QByteArray start = start_time_of(owner.pid);
    return !start.isEmpty() && start == owner.start_time;
#elif defined(Q_OS_WIN)
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(owner.pid));
    // A refused access still proves that the process exists; other errors count as ended.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle is signalled once its process ends, so a wait of zero that times out means
    // it still runs.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // Signal 0 only checks that the process exists and sends nothing; EPERM means it exists but
    // may not be signalled.
    return ::kill(pid_t(owner.pid), 0) == 0 || errno == EPERM;
#endif
}

ProcessIdentity own_identity()
{
    const qint64 pid = QCoreApplication::applicationPid();
    return {pid, start_time_of(pid)};
}

// "PID START" as write_workspace_owner writes it.
std::optional<ProcessIdentity> parse_owner(const QByteArray &line)
{
    // "4711 98765" gives number 4711 and start "98765"; "4711 ", written where no start time is
    // known, is trimmed and gives an empty start.
    const QList<QByteArray> words = line.trimmed().split(' ');
    bool ok = false;
    const qint64 pid = words.value(0).toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return ProcessIdentity{pid, words.value(1)};
}

std::optional<ProcessIdentity> read_owner(const QString &workspace)
{
    QFile file(QDir(workspace).filePath(workspace_owner_file_name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse_owner(file.read(256));
}

QStringList remove_workspaces(const QString &temp_folder,
                              const std::function<bool(const ProcessIdentity &)> &remove_when)
{
    // The names JobWorkspace makes: QTemporaryDir puts six letters or digits in place
    // of the X's.
    static const QRegularExpression workspace_name(u"^trimora-[A-Za-z0-9]{6}$"_s);
    QStringList removed;
    // An empty or relative path would be the current folder, which is not this program's.
    if (!temp_folder_problem(temp_folder).isEmpty())
        return removed;
    const QDir folder(temp_folder);
    const QStringList names =
        folder.entryList({u"trimora-*"_s}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // The listing's pattern also lets through names such as "trimora-old", which this stops.
        if (!workspace_name.match(name).hasMatch())
            continue;
        const QString path = folder.filePath(name);
        // A link is not a workspace that this program made.
        if (QFileInfo(path).isSymLink())
            continue;
        const std::optional<ProcessIdentity> owner = read_owner(path);
        if (!owner || !remove_when(*owner))
            continue;
        QDir(path).removeRecursively();
        removed.append(path);
    }
    return removed;
}

} // namespace

QString temp_folder_problem(const QString &temp_folder)
{
    const QFileInfo folder(temp_folder);
    if (temp_folder.isEmpty() || !folder.isAbsolute() || !folder.isDir())
        return u"The temporary folder \"%1\" does not exist (the system gives it, on Linux and "
               "macOS by the TMPDIR variable)."_s.arg(QDir::toNativeSeparators(
                   temp_folder.isEmpty() ? qEnvironmentVariable("TMPDIR") : temp_folder));
    if (!folder.isWritable())
        return u"The temporary folder \"%1\" cannot be written."_s.arg(
            QDir::toNativeSeparators(temp_folder));
    return {};
}

bool write_workspace_owner(const QString &workspace)
{
    const ProcessIdentity self = own_identity();
    QFile file(QDir(workspace).filePath(workspace_owner_file_name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = QByteArray::number(self.pid) + ' ' + self.start_time + '\n';
    // Flushing brings out a write error, such as a full disk, while it can still be returned.
    return file.write(text) == text.size() && file.flush();
}

QStringList remove_stale_workspaces(const QString &temp_folder)
{
    return remove_workspaces(temp_folder,
                             [](const ProcessIdentity &owner) { return !is_running(owner); });
}

QString output_markers_folder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(data.isEmpty() ? QDir::tempPath() : data).filePath(u"unfinished-outputs"_s);
}

QString write_output_marker(const QString &hidden_output, const QString &markers_folder)
{
    if (!QDir().mkpath(markers_folder))
        return {};
    QTemporaryFile marker(QDir(markers_folder).filePath(u"output-XXXXXX.marker"_s));
    // Otherwise the marker would be deleted as soon as this function returns.
    marker.setAutoRemove(false);
    if (!marker.open())
        return {};
    const ProcessIdentity self = own_identity();
    const QByteArray text =
        QByteArray::number(self.pid) + ' ' + self.start_time + '\n' + hidden_output.toUtf8() + '\n';
    if (marker.write(text) != text.size() || !marker.flush()) {
        // With automatic removal off, a half-written marker has to be deleted by hand.
        marker.remove();
        return {};
    }
    return marker.fileName();
}

QStringList remove_stale_outputs(const QString &markers_folder)
{
    // The names JobWorkspace makes beside an output.
    static const QRegularExpression workspace_name(u"^\\.trimora-[A-Za-z0-9]{6}$"_s);
    QStringList removed;
    const QDir folder(markers_folder);
    for (const QString &name :
         folder.entryList({u"output-*.marker"_s}, QDir::Files | QDir::Hidden)) {
        const QString marker = folder.filePath(name);
        QFile file(marker);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
        // Windows does not delete a file that is still open here, and the marker is removed below.
        file.close();
        const std::optional<ProcessIdentity> owner = parse_owner(lines.value(0));
        if (!owner || is_running(*owner))
            continue;
        const QString output = QString::fromUtf8(lines.value(1));
        const QFileInfo info(output);
        // Links are sorted out first, because isFile and isDir would answer for the link's target.
        if (info.isSymLink() || !info.fileName().startsWith(u".trimora-"_s)) {
            // Not this program's.
        } else if (info.isFile()) {
            if (QFile::remove(output))
                removed.append(output);
        } else if (info.isDir() && workspace_name.match(info.fileName()).hasMatch()
                   && QFileInfo(QDir(output).filePath(workspace_owner_file_name)).isFile()) {
            if (QDir(output).removeRecursively())
                removed.append(output);
        }
        // Reached only for an ended owner; a marker whose output is already gone is dropped here
        // too.
        QFile::remove(marker);
    }
    return removed;
}

} // namespace trimora
