#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace trimora {

// Writes an executable bash script "#!/bin/bash" + body under name into folder and
// returns its path. The script sees the search path of the test, so bodies should call
// outside programs by their full path (/bin/sleep).
QString write_fake_tool(const QString &folder, const QString &name, const QString &body);

// Writes a file that may not be executed.
QString write_plain_file(const QString &folder, const QString &name, const QByteArray &content);

// The text as one bash word in single quotes, for paths and values put into bodies.
QString shell_quote(const QString &text);

// A bash line that writes every argument, each ended by a NUL byte, into the file.
QString record_arguments_line(const QString &file);

// The arguments written by record_arguments_line.
QStringList read_recorded_arguments(const QString &file);

// The text of a file, or "" when there is none.
QString read_text_file(const QString &file);

// A temporary folder for fake tools, removed with the object.
class FakeToolFolder {
public:
    FakeToolFolder();
    QString path() const { return dir.path(); }
    // The path of an entry in the folder.
    QString file(const QString &name) const;
    QString write_tool(const QString &name, const QString &body) const
    {
        return write_fake_tool(path(), name, body);
    }
    QString write_file(const QString &name, const QByteArray &content = {}) const
    {
        return write_plain_file(path(), name, content);
    }

private:
    QTemporaryDir dir;
};

// Sets an environment variable for the life of the object and then restores it.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char *name, const QString &value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable &) = delete;
    ScopedEnvironmentVariable &operator=(const ScopedEnvironmentVariable &) = delete;

private:
    const char *name;
    std::optional<QByteArray> saved;
};

} // namespace trimora
