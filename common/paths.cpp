#include "common/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

QChar separator(Platform platform)
{
    return platform == Platform::Windows ? u'\\' : u'/';
}

bool is_separator(QChar c, Platform platform)
{
    return c == u'/' || (platform == Platform::Windows && c == u'\\');
}

// A path cut into what comes before its components and the components themselves.
// On Windows the drive is "C:", "\\server\share" or "" and the root is "\" or "";
// on POSIX the drive is always "" and the root is "/", "//" or "".
struct SplitPath {
    QString drive;
    QString root;
    QString rest;
};

SplitPath split_path(const QString &path, Platform platform)
{
    SplitPath split;
    if (platform == Platform::Windows) {
        QString text = path;
        text.replace(u'/', u'\\');
        // An unfinished UNC prefix ("\\server" without a share) is taken whole as
        // the drive, as ntpath does.
        if (text.startsWith(u"\\\\"_s)) {
            const qsizetype server_end = text.indexOf(u'\\', 2);
            const qsizetype share_end = server_end < 0 ? -1 : text.indexOf(u'\\', server_end + 1);
            split.drive = share_end < 0 ? text : text.left(share_end);
        } else if (text.size() >= 2 && text[1] == u':' && text[0] != u'\\') {
            split.drive = text.left(2);
        }
        split.rest = text.mid(split.drive.size());
        if (split.rest.startsWith(u'\\'))
            split.root = u"\\"_s;
    } else {
        // POSIX gives exactly two leading slashes a meaning of their own.
        if (path.startsWith(u"//"_s) && !path.startsWith(u"///"_s))
            split.root = u"//"_s;
        else if (path.startsWith(u'/'))
            split.root = u"/"_s;
        split.rest = path.mid(split.root.size());
    }
    return split;
}

QStringList components(const QString &rest, Platform platform)
{
    QStringList parts = rest.split(separator(platform), Qt::SkipEmptyParts);
    parts.removeAll(u"."_s);
    return parts;
}

QString assemble(const QString &prefix, const QStringList &parts, Platform platform)
{
    // A relative Windows path whose first component reads like a drive ("C:.") keeps a
    // leading "." so that it is not taken for one when read again.
    const bool drive_like = platform == Platform::Windows && prefix.isEmpty() && !parts.isEmpty()
                            && parts.first().size() >= 2 && parts.first()[1] == u':';
    const QString text = (drive_like ? u".\\"_s : prefix) + parts.join(separator(platform));
    return text.isEmpty() ? u"."_s : text;
}

// The extension of a bare file name, without reading it as a path again.
QString extension_of_name(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot);
}

bool has_prefix(const QString &path, Platform platform)
{
    const SplitPath split = split_path(path, platform);
    return !split.drive.isEmpty() || !split.root.isEmpty();
}

bool is_absolute(const SplitPath &split, Platform platform)
{
    if (platform == Platform::Windows)
        return split.drive.startsWith(u"\\\\"_s)
               || (!split.drive.isEmpty() && !split.root.isEmpty());
    return !split.root.isEmpty();
}

} // namespace

QString file_name(const QString &path, Platform platform)
{
    const SplitPath split = split_path(path, platform);
    return split.rest.mid(split.rest.lastIndexOf(separator(platform)) + 1);
}

QString extension(const QString &path, Platform platform)
{
    return extension_of_name(file_name(path, platform));
}

QString stem(const QString &path, Platform platform)
{
    const QString name = file_name(path, platform);
    return name.chopped(extension_of_name(name).size());
}

QString normal_form(const QString &path, Platform platform)
{
    if (path.isEmpty())
        return {};
    const SplitPath split = split_path(path, platform);
    return assemble(split.drive + split.root, components(split.rest, platform), platform);
}

QString parent_folder(const QString &path, Platform platform)
{
    const SplitPath split = split_path(path, platform);
    QStringList parts = components(split.rest, platform);
    if (!parts.isEmpty())
        parts.removeLast();
    return assemble(split.drive + split.root, parts, platform);
}

QString join_path(const QString &folder, const QString &name, Platform platform)
{
    if (folder.isEmpty() || has_prefix(name, platform))
        return name;
    // "C:" + "clip.mp4" must stay relative to the drive's current folder.
    const bool bare_drive =
        platform == Platform::Windows && folder.size() == 2 && folder[1] == u':';
    if (bare_drive || is_separator(folder.back(), platform))
        return folder + name;
    return folder + separator(platform) + name;
}

QString absolute_path(const QString &path)
{
    return absolute_path(path, QDir::currentPath(), current_platform());
}

QString absolute_path(const QString &path, const QString &working_folder, Platform platform)
{
    if (path.isEmpty())
        return {};
    const SplitPath split = split_path(path, platform);
    if (is_absolute(split, platform))
        return normal_form(path, platform);
    if (platform == Platform::Windows && !(split.drive.isEmpty() && split.root.isEmpty())) {
        const SplitPath working = split_path(working_folder, platform);
        if (split.drive.isEmpty()) // "\clip.mp4": the root of the working folder's drive
            return normal_form(working.drive + path, platform);
        // "D:clip.mp4": the working folder when on that drive, else that drive's root.
        if (split.drive.compare(working.drive, Qt::CaseInsensitive) == 0)
            return normal_form(join_path(working_folder, split.rest, platform), platform);
        return normal_form(split.drive + u'\\' + split.rest, platform);
    }
    return normal_form(join_path(working_folder, path, platform), platform);
}

namespace {

// Whether the two files hold the same first and last bytes; nothing when either cannot
// be read.
std::optional<bool> same_ends(const QString &a, const QString &b, qint64 size)
{
    constexpr qint64 end_bytes = 64 * 1024;
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const qint64 at : {qint64(0), std::max(qint64(0), size - end_bytes)}) {
        if (!first.seek(at) || !second.seek(at))
            return std::nullopt;
        const QByteArray bytes = first.read(end_bytes);
        if (bytes.size() != std::min(end_bytes, size - at))
            return std::nullopt;
        if (bytes != second.read(end_bytes))
            return false;
    }
    return true;
}

} // namespace

std::optional<FileStamp> file_stamp(const QString &path)
{
#ifdef Q_OS_WIN
    std::error_code error;
    const std::filesystem::path file(path.toStdU16String());
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    const auto written = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    return FileStamp{qint64(size),
                     qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                written.time_since_epoch())
                                .count()),
                     0, 0, 0};
#else
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    const auto ns = [](const timespec &time) {
        return qint64(time.tv_sec) * 1'000'000'000 + qint64(time.tv_nsec);
    };
    return FileStamp{qint64(status.st_size), ns(status.st_mtim), ns(status.st_ctim),
                     quint64(status.st_dev), quint64(status.st_ino)};
#endif
}

bool same_file(const QString &a, const QString &b)
{
    std::error_code error;
    const std::filesystem::path first(a.toStdU16String());
    const std::filesystem::path second(b.toStdU16String());
    if (std::filesystem::equivalent(first, second, error) && !error)
        return true;
    // A second view of the same folder (a FUSE mount, a case-insensitive file system
    // reached by another spelling) may show the file under other device and inode
    // numbers. What the file is tells it apart then: its size, its modification time and
    // its first and last bytes. Files that cannot be told apart count as the same; empty
    // ones all look alike and have nothing to lose.
    const QFileInfo one(a);
    const QFileInfo other(b);
    if (!one.isFile() || !other.isFile() || one.size() == 0 || one.size() != other.size()
        || one.lastModified() != other.lastModified())
        return false;
    return same_ends(a, b, one.size()).value_or(true);
}

qsizetype name_length(const QString &name, Platform platform)
{
    return platform == Platform::Windows ? name.size() : name.toUtf8().size();
}

qsizetype name_limit(const QString &folder)
{
    constexpr qsizetype usual = 255;
#ifdef Q_OS_WIN
    (void)folder;
    return usual;
#else
    QString existing = absolute_path(folder);
    while (!QFileInfo(existing).isDir() && parent_folder(existing) != existing)
        existing = parent_folder(existing);
    const long limit = ::pathconf(QFile::encodeName(existing).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : usual;
#endif
}

QString shortened_name(const QString &name, qsizetype limit, Platform platform)
{
    const QString ext = extension(name, platform);
    QString kept = name.left(name.size() - ext.size());
    while (!kept.isEmpty() && name_length(kept + ext, platform) > limit) {
        kept.chop(1);
        // Never half of a character written as two UTF-16 units.
        if (!kept.isEmpty() && kept.back().isHighSurrogate())
            kept.chop(1);
    }
    return kept + ext;
}

std::optional<QString> input_file_problem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return u"File not found: "_s + path;
    // Asked before opening: opening a pipe for reading waits for a writer.
    if (!info.isFile())
        return u"Not a regular file (a pipe, a device or a folder): "_s + path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"Cannot read "_s + path + u": "_s + file.errorString();
    return std::nullopt;
}

const QStringList &video_file_extensions()
{
    static const QStringList extensions{
        u".mp4"_s, u".mkv"_s, u".mpg"_s,  u".mpeg"_s, u".ts"_s,
        u".mov"_s, u".avi"_s, u".m2ts"_s, u".mts"_s,  u".vob"_s,
    };
    return extensions;
}

bool is_video_extension(const QString &extension)
{
    return video_file_extensions().contains(extension.toLower());
}

} // namespace trimora
