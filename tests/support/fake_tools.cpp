/*
 * Writes small bash scripts and plain files for tests and reads back what the scripts recorded.
 * Both public writers share one helper and differ in the permissions they pass to it. A script
 * that contains the recording line stores its arguments with a NUL after each, and the reader
 * splits the file at those bytes. Failures are reported to GoogleTest without ending the test, so
 * callers go on with the value they get.
 */
#include "support/fake_tools.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

QString write_file(const QString &folder, const QString &name, const QByteArray &content,
                   QFile::Permissions permissions)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // The conditions run in order, so permissions are set only once the content is written. The
    // path is returned even after a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) < 0
        || !file.setPermissions(permissions)) {
        ADD_FAILURE() << "cannot write " << path.toStdString() << ": "
                      << file.errorString().toStdString();
    }
    return path;
}

constexpr QFile::Permissions readable =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

} // namespace

QString write_fake_tool(const QString &folder, const QString &name, const QString &body)
{
    return write_file(folder, name, ("#!/bin/bash\n"_ba + body.toUtf8() + '\n'),
                      readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QString write_plain_file(const QString &folder, const QString &name, const QByteArray &content)
{
    return write_file(folder, name, content, readable);
}

QString shell_quote(const QString &text)
{
    // Bash allows no single quote inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    return u'\'' + QString(text).replace(u"'"_s, u"'\\''"_s) + u'\'';
}

QString record_arguments_line(const QString &file)
{
    return u"printf '%s\\0' \"$@\" > "_s + shell_quote(file);
}

QStringList read_recorded_arguments(const QString &file)
{
    QFile recorded(file);
    if (!recorded.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no arguments were recorded in " << file.toStdString();
        return {};
    }
    QStringList arguments;
    const QByteArray bytes = recorded.readAll();
    // Every argument ends with a NUL, so the piece after the last one is no argument.
    const QList<QByteArray> pieces = bytes.split('\0');
    // Empty arguments survive: the bytes a, NUL, NUL split into "a", "" and "", and the first two
    // are returned.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        arguments.append(QString::fromUtf8(pieces[i]));
    return arguments;
}

QString read_text_file(const QString &file)
{
    QFile text(file);
    return text.open(QIODevice::ReadOnly) ? QString::fromUtf8(text.readAll()) : QString();
}

FakeToolFolder::FakeToolFolder()
{
    if (!dir.isValid())
        ADD_FAILURE() << "cannot create a temporary folder: " << dir.errorString().toStdString();
}

QString FakeToolFolder::file(const QString &name) const
{
    return dir.filePath(name);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char *name, const QString &value)
    : name(name)
{
    // Unset and set to an empty value are different states; saved stays without a value only for
    // the first, which tells the destructor to unset the variable.
    if (qEnvironmentVariableIsSet(name))
        saved = qgetenv(name);
    qputenv(name, value.toLocal8Bit());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (saved)
        qputenv(name, *saved);
    else
        qunsetenv(name);
}

} // namespace trimora
