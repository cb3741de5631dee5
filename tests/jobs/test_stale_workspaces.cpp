#include "jobs/output_file.h"
#include "jobs/pipeline.h"
#include "jobs/stale_workspaces.h"
#include "support/fake_tools.h"
#include "support/media_checks.h"
#include "support/qt_printers.h"
#include "support/test_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace trimora::test {
namespace {

// The number of a process that has ended and been reaped.
qint64 ended_process_id()
{
    QProcess process;
    process.start(u"/bin/true"_s, {});
    if (!process.waitForStarted())
        return 0;
    const qint64 pid = process.processId();
    process.waitForFinished(-1);
    return pid;
}

QString make_workspace(const QString &temp, const QString &name, const QByteArray &owner)
{
    const QString folder = QDir(temp).filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    write_plain_file(folder, u"segment_0000.mp4"_s, "data");
    if (!owner.isNull())
        write_plain_file(folder, workspace_owner_file_name, owner);
    return folder;
}

TEST(StaleWorkspaces, OnlyWorkspacesWhoseOwnerHasEndedAreRemoved)
{
    const PrivateTempFolder temp;
    const qint64 ended = ended_process_id();
    ASSERT_GT(ended, 0);
    const QByteArray ended_owner = QByteArray::number(ended) + " 12345\n";
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());

    // Made by this program, which still runs.
    const QString running = make_workspace(temp.path(), u"trimora-Runnin"_s, {});
    ASSERT_TRUE(write_workspace_owner(running));
    make_workspace(temp.path(), u"trimora-Ended1"_s, ended_owner);
#ifdef Q_OS_LINUX
    // This program's number with another start time: the number was given away.
    make_workspace(temp.path(), u"trimora-Reused"_s, self + " 1\n");
#endif
    // Not this program's to judge: no owner, an unreadable owner, another name.
    make_workspace(temp.path(), u"trimora-NoOwnr"_s, QByteArray());
    make_workspace(temp.path(), u"trimora-Garbld"_s, "not a number\n");
    make_workspace(temp.path(), u"trimora-long-name"_s, ended_owner);
    make_workspace(temp.path(), u"other-Ended2"_s, ended_owner);
    write_plain_file(temp.path(), u"trimora-AFile1"_s, ended_owner);

    QStringList removed = remove_stale_workspaces();
    removed.sort();
    QStringList expected{QDir(temp.path()).filePath(u"trimora-Ended1"_s)};
#ifdef Q_OS_LINUX
    expected.append(QDir(temp.path()).filePath(u"trimora-Reused"_s));
#endif
    EXPECT_EQ(removed, expected);
    QStringList left = temp.entries();
    left.sort();
    QStringList kept{u"other-Ended2"_s,   u"trimora-AFile1"_s,    u"trimora-Garbld"_s,
                     u"trimora-NoOwnr"_s, u"trimora-long-name"_s, u"trimora-Runnin"_s};
    kept.sort();
    EXPECT_EQ(left, kept);
}

// Markers name the hidden outputs and the workspaces beside them; a later start removes
// those of a program that has gone, and nothing that is not a hidden output or workspace.
TEST(StaleOutputs, OnlyHiddenOutputsAndWorkspacesOfEndedProgramsAreRemoved)
{
    QTemporaryDir markers;
    QTemporaryDir outputs;
    const QString ended = u"%1 1"_s.arg(ended_process_id());
    const struct {
        QString name;
        bool folder;      // a workspace, with an owner file unless its name says "NoOwnr"
        QByteArray owner; // "": this program, whose marker write_output_marker makes
        bool removed;
    } cases[] = {
        {u".trimora-AbC123.clip_extracted.mp4"_s, false, ended.toUtf8(), true},
        {u".trimora-XyZ789.clip_deleted.mp4"_s, false, {}, false},
        {u"clip.mp4"_s, false, ended.toUtf8(), false}, // not a hidden output: never removed
        {u".trimora-Work01"_s, true, ended.toUtf8(), true},
        {u".trimora-Work02"_s, true, {}, false},
        {u".trimora-NoOwnr"_s, true, ended.toUtf8(), false},   // not known as a workspace
        {u".trimora-Work03.d"_s, true, ended.toUtf8(), false}, // not a workspace's name
        {u"pieces"_s, true, ended.toUtf8(), false},
    };
    int number = 0;
    for (const auto &c : cases) {
        const QString path =
            c.folder ? make_workspace(outputs.path(), c.name,
                                      c.name.contains(u"NoOwnr"_s) ? QByteArray() : ended.toUtf8())
                     : write_plain_file(outputs.path(), c.name, "bytes");
        if (c.owner.isEmpty()) {
            EXPECT_FALSE(write_output_marker(path, markers.path()).isEmpty());
        } else {
            write_plain_file(markers.path(), u"output-%1.marker"_s.arg(++number),
                             c.owner + '\n' + path.toUtf8() + '\n');
        }
    }
    QStringList removed = remove_stale_outputs(markers.path());
    removed.sort();
    QStringList expected{outputs.filePath(cases[0].name), outputs.filePath(cases[3].name)};
    expected.sort();
    EXPECT_EQ(removed, expected);
    for (const auto &c : cases)
        EXPECT_EQ(QFileInfo::exists(outputs.filePath(c.name)), !c.removed) << c.name.toStdString();
    // The markers of ended programs go; this program's stay while it runs.
    EXPECT_EQ(QDir(markers.path()).entryList(QDir::Files).size(), 2);
}

TEST(JobContext, EndingItRemovesItsWorkspacesAndUnfinishedOutputsAndKeepsNewOnesOut)
{
    // Made before the temporary folder is switched, so that it starts empty.
    const QTemporaryDir outputs;
    const PrivateTempFolder temp;
    JobContext context;
    const JobWorkspace first(context, outputs.path());
    const JobWorkspace second(context, outputs.path());
    // A job's own clean-up has already taken the owner file of the second.
    ASSERT_TRUE(QFile::remove(QDir(second.folder()).filePath(workspace_owner_file_name)));
    // A workspace that has ended is no longer the context's.
    QString ended;
    {
        const JobWorkspace gone(context, outputs.path());
        ended = gone.folder();
    }
    EXPECT_FALSE(QFileInfo::exists(ended));
    const QString someone_else =
        make_workspace(temp.path(), u"trimora-Other1"_s, QByteArray::number(ended_process_id()));
    const OutputFile output(outputs.filePath(u"clip.mp4"_s), context);
    ASSERT_TRUE(QFileInfo::exists(output.path()));

    const JobContext::Ended removed = context.end_everything();
    QStringList expected{first.folder(), second.folder()};
    expected.sort();
    QStringList workspaces = removed.workspaces;
    workspaces.sort();
    EXPECT_EQ(workspaces, expected);
    EXPECT_EQ(removed.outputs, QStringList{output.path()});
    EXPECT_EQ(temp.entries(), QStringList{u"trimora-Other1"_s});
    EXPECT_EQ(folder_entries(outputs.path()), QStringList{});

    // A job that starts while the program leaves keeps nothing.
    EXPECT_THROW((JobWorkspace{context, outputs.path()}), ToolsStopped);
    EXPECT_THROW(OutputFile(outputs.filePath(u"late.mp4"_s), context), ToolsStopped);
    EXPECT_EQ(temp.entries(), QStringList{u"trimora-Other1"_s});
    EXPECT_EQ(folder_entries(outputs.path()), QStringList{});
    QDir(someone_else).removeRecursively();
}

} // namespace
} // namespace trimora::test
