#pragma once

#include "common/platform.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace trimora {

// The last component of the path ("" for a path that ends in a separator or a root).
QString file_name(const QString &path, Platform platform = current_platform());

// The file name from its last dot on, provided that dot is neither the first nor the
// last character of the name; "" otherwise. ".profile" and "clip." have none.
QString extension(const QString &path, Platform platform = current_platform());

// The file name without its extension.
QString stem(const QString &path, Platform platform = current_platform());

// The path as the platform writes it once parsed: one separator between components
// (a backslash on Windows), no "." components, no separator at the end except at a
// root. ".." components are kept; "" stays "" and a path of "." components only is ".".
QString normal_form(const QString &path, Platform platform = current_platform());

// The normal form without its last component: "." when there is no folder part,
// the root itself for a root.
QString parent_folder(const QString &path, Platform platform = current_platform());

// A folder joined with a name; a name that is itself absolute stands for itself.
QString join_path(const QString &folder, const QString &name,
                  Platform platform = current_platform());

// The path made absolute against the current working folder, without resolving
// links or ".." components. "" stays "".
QString absolute_path(const QString &path);

// The same against a given working folder and platform rules. On Windows a path on
// another drive than the working folder's is taken from that drive's root.
QString absolute_path(const QString &path, const QString &working_folder, Platform platform);

// True when both paths lead to the same file on disk, whatever their spelling and
// whatever hard or symbolic links lie between, and when two files cannot be told apart
// (the same size, modification time and first and last 64 KiB, or unreadable): a
// second view of one folder, such as a FUSE mount, shows its files under other device
// and inode numbers. False when either does not exist, and for distinct empty files.
bool same_file(const QString &a, const QString &b);

// What tells whether a file has changed since it was looked at: its size, when it was
// last written and when its entry last changed, to the nanosecond where the system keeps
// them, and which file it is (a file written, replaced or renamed over since then
// differs in one of them). Read without any conversion to local time.
struct FileStamp {
    qint64 size = 0;
    qint64 modified_ns = 0;
    qint64 changed_ns = 0; // where the system has no such time, 0
    quint64 device = 0;    // with the next: the file itself, where the system names it so
    quint64 inode = 0;
    bool operator==(const FileStamp &) const = default;
};
// The file's stamp now; nothing when it is not there.
std::optional<FileStamp> file_stamp(const QString &path);

// A name's length as the file system counts it against its limit: UTF-16 code units on
// Windows, bytes of its UTF-8 form elsewhere.
qsizetype name_length(const QString &name, Platform platform = current_platform());

// The longest file name the folder's file system takes (its nearest existing folder's
// where the folder is not there yet); 255 where it cannot be asked.
qsizetype name_limit(const QString &folder);

// The name shortened at the end of its stem, in whole characters, until it fits the
// limit; the extension is kept. A name that fits stays as it is.
QString shortened_name(const QString &name, qsizetype limit,
                       Platform platform = current_platform());

// Why the file cannot be read as a job's input: it is not there, it is no regular file
// (a pipe, a device or a folder, which a job could wait on for ever or read without end),
// or it cannot be opened. Nothing when it can be read.
std::optional<QString> input_file_problem(const QString &path);

// What the file dialogs offer as video files and what drops accept, in lower case.
const QStringList &video_file_extensions();

// True when the extension, compared in lower case, is one of the video extensions.
bool is_video_extension(const QString &extension);

} // namespace trimora
