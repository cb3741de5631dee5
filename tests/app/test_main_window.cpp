/*
 * Drives a whole application window from the UI thread and checks what a user or a worker thread
 * would notice: start-up, the missing-tools warning, status messages, message boxes, closing,
 * posted closures and the window icon. Most tests build a Window, which wires a Trimora object to
 * a job context, scripted dialogs and a main window that outlive it. The start-up probes run on a
 * worker, so tests that depend on their outcome wait for them before reading the recorded dialog
 * calls. Timers and posted closures run only while the test turns the event loop, and several
 * tests rely on the stretches when it stands still.
 */
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/ui_poster.h"
#include "media/job_context.h"
#include "player/mpc_session.h"
#include "support/fake_tools.h"
#include "support/qt_printers.h"
#include "support/scripted_dialogs.h"
#include "support/window_fixture.h"

#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>

using namespace Qt::StringLiterals;
using namespace trimora::test;
using trimora::bounded_box_text;
using trimora::box_details_chars;
using trimora::box_line_chars;
using trimora::box_lines;
using trimora::BoxText;
using trimora::JobContext;
using trimora::Trimora;
using trimora::test::ScriptedDialogs;
using Call = ScriptedDialogs::Call;
using trimora::test::wait_for_probes;

namespace {

// Replaces the search path for one test, so that tools can be hidden from it.
class ScopedSearchPath {
public:
    // The member initialiser copies the old value before the body overwrites it, so the destructor
    // has the original bytes to put back. An object of this class has to be declared before the
    // Window it should affect.
    explicit ScopedSearchPath(const QString &path)
        : saved(qgetenv("PATH"))
    {
        qputenv("PATH", path.toLocal8Bit());
    }
    // Runs after the destructor of a Window declared later in the same test, so probes still
    // running at the end of that test keep seeing the replaced path.
    ~ScopedSearchPath() { qputenv("PATH", saved); }

private:
    QByteArray saved;
};

// Members are built in the order they are declared and destroyed in reverse. Trimora is handed
// root, dialogs and context, so it has to stay the last member: it is then made after them and
// gone before them.
struct Window {
    explicit Window(const QString &tool_folder = {}, const QString &resources = {})
        : trimora(std::make_unique<Trimora>(root, dialogs, context, tool_folder, resources))
    {
    }
    // The wait turns the event loop, so closures posted by a worker can still be delivered
    // meanwhile. After 60 seconds it reports ADD_FAILURE, which works in a destructor, where the
    // fatal ASSERT macros can't be used.
    ~Window()
    {
        // The start-up check runs on a worker: a short test must not end the program
        // under it (on a busy machine it outlives the test).
        if (trimora && !QTest::qWaitFor([&] { return !trimora->jobs().background_running(); }, 60000))
            ADD_FAILURE() << "a probe was still running when the test ended";
    }
    JobContext context;
    ScriptedDialogs dialogs;
    QMainWindow root;
    std::unique_ptr<Trimora> trimora;
};

// Looks the tool up in the PATH in force at the time of the call, so it has to be called before a
// ScopedSearchPath hides the tools. The result is empty when the tool isn't installed; QFile::link
// then fails and the callers that assert on it stop there.
QString real_tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Nothing is hidden from this test, so it needs both tools installed on the machine that runs it.
TEST(MainWindow, OpensWithTitleSizeTabsAndReadyStatus)
{
    Window window;
    // A fatal assertion inside a helper only leaves the helper. The wrapper makes the test stop as
    // well, so the checks below never run against unfinished probes.
    ASSERT_NO_FATAL_FAILURE(wait_for_probes(*window.trimora));
    EXPECT_TRUE(window.dialogs.calls().empty()) << "no box when both tools are installed";
    EXPECT_EQ(window.root.windowTitle(), u"Trimora"_s);
    EXPECT_EQ(window.root.size(), QSize(670, 750));
    EXPECT_TRUE(window.root.isVisible());

    // Widgets are found by object name, so renaming one in the window makes findChild return null
    // here. The asserts stop the test before such a pointer is used.
    auto *notebook = window.root.findChild<QTabWidget *>(u"notebook"_s);
    ASSERT_NE(notebook, nullptr);
    ASSERT_EQ(notebook->count(), 3);
    EXPECT_EQ(notebook->tabText(0), u"Extract"_s);
    EXPECT_EQ(notebook->tabText(1), u"Delete"_s);
    EXPECT_EQ(notebook->tabText(2), u"Merge"_s);
    EXPECT_EQ(notebook->currentIndex(), 0);
    EXPECT_EQ(notebook->widget(0)->objectName(), u"extract_tab"_s);

    auto *status = window.root.findChild<QLabel *>(u"status_bar"_s);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), u"Ready"_s);
    // The status bar spans the window's width below the notebook.
    EXPECT_GT(status->mapTo(&window.root, QPoint(0, 0)).y(),
              notebook->mapTo(&window.root, QPoint(0, notebook->height() - 1)).y());

    EXPECT_EQ(window.trimora->player().current_position().value(), u"00:00:00.000"_s);
    EXPECT_EQ(widget<QLabel>(*window.trimora, u"extract_keyframe_label"_s)->text(),
              u"Keyframe Interval: -"_s);
    EXPECT_EQ(window.trimora->player().port(), 13579);
    EXPECT_FALSE(window.trimora->is_processing());
}

// The name becomes the last part of the test's name, so it has to be unique within the suite and
// made of letters, digits or underscores.
struct MissingToolCase {
    const char *name;
    bool ffmpeg_present;
    bool ffprobe_present;
};

class MissingTools : public testing::TestWithParam<MissingToolCase> {};

// One missing tool is treated like two: all three rows expect the same single box naming both
// tools. In the FfprobeOnly row, for example, only ffprobe is linked, and the lack of ffmpeg alone
// brings up the full text.
TEST_P(MissingTools, WarnOnceAndTheWindowStillWorks)
{
    // Only links in the tool folder can be found: the search path is empty.
    QTemporaryDir tools;
    QTemporaryDir empty_path;
    if (GetParam().ffmpeg_present) {
        ASSERT_TRUE(QFile::link(real_tool("ffmpeg"), tools.filePath(u"ffmpeg"_s)));
    }
    if (GetParam().ffprobe_present) {
        ASSERT_TRUE(QFile::link(real_tool("ffprobe"), tools.filePath(u"ffprobe"_s)));
    }
    // Has to come after the links are made, because real_tool searches the very PATH that is
    // replaced here.
    ScopedSearchPath path(empty_path.path());

    Window window(tools.path());
    ASSERT_NO_FATAL_FAILURE(wait_for_probes(*window.trimora));
    // Comparing the whole list checks the number of calls as well as their wording: a second box
    // would make the two vectors differ in length.
    const std::vector<Call> expected{{u"warning"_s, u"FFmpeg Not Found"_s,
                                      u"FFmpeg and/or FFprobe were not found in your system "
                                      u"PATH.\n\nThis application requires FFmpeg to function "
                                      u"properly.\nPlease install FFmpeg and add it to your PATH, "
                                      u"or place ffmpeg.exe and ffprobe.exe in the same "
                                      u"directory as this application."_s}};
    EXPECT_EQ(window.dialogs.take(), expected);

    window.trimora->set_status_message(u"Still here"_s);
    EXPECT_EQ(window.trimora->status().text(), u"Still here"_s);
}

// The empty first argument leaves out the usual prefix, which gives names such as
// MissingTools.WarnOnceAndTheWindowStillWorks/FfprobeOnly. The row with both tools present is left
// to the next test, since it expects no box at all.
INSTANTIATE_TEST_SUITE_P(, MissingTools,
                         testing::Values(MissingToolCase{"Both", false, false},
                                         MissingToolCase{"FfprobeOnly", false, true},
                                         MissingToolCase{"FfmpegOnly", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MainWindow, ToolsBesideTheExecutableAreEnoughWithAnEmptySearchPath)
{
    QTemporaryDir tools;
    QTemporaryDir empty_path;
    ASSERT_TRUE(QFile::link(real_tool("ffmpeg"), tools.filePath(u"ffmpeg"_s)));
    ASSERT_TRUE(QFile::link(real_tool("ffprobe"), tools.filePath(u"ffprobe"_s)));
    ScopedSearchPath path(empty_path.path());

    Window window(tools.path());
    ASSERT_NO_FATAL_FAILURE(wait_for_probes(*window.trimora));
    EXPECT_TRUE(window.dialogs.calls().empty());
}

// The two marker files put the steps in a fixed order: the script creates "started", the test
// looks at the window while the script is held, and then the test creates "release" to let it
// fail.
TEST(MainWindow, TheToolCheckRunsAfterTheWindowIsShownAndWarnsWhenItEnds)
{
    // An FFmpeg whose version run waits until the test lets it fail.
    trimora::FakeToolFolder tools;
    const QString started = tools.file(u"started"_s);
    const QString release = tools.file(u"release"_s);
    // The loop polls 600 times at 0.05 s, so a script that is never released ends by itself after
    // about 30 seconds, within the 60 that the Window destructor allows. Both ways out return 1,
    // so the version run counts as failed either way. Absolute paths for seq and sleep keep the
    // script independent of the search path.
    tools.write_tool(u"ffmpeg"_s, u": > "_s + trimora::shell_quote(started)
                                      + u"\nfor i in $(/usr/bin/seq 600); do [ -e "_s
                                      + trimora::shell_quote(release)
                                      + u" ] && exit 1; /bin/sleep 0.05; done\nexit 1\n"_s);
    // The real FFprobe is put beside the fake, which leaves the failing FFmpeg as the reason for
    // the warning.
    QFile::link(real_tool("ffprobe"), tools.file(u"ffprobe"_s));

    Window window(tools.path());
    // The constructor has returned while the check still runs.
    EXPECT_TRUE(window.root.isVisible());
    // Until the marker exists the tool may not have been launched yet, and the checks below would
    // say nothing about a check in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(started); }, 10000));
    EXPECT_TRUE(window.trimora->has_background_work());
    // Gives a warning that was posted too early the chance to appear; without turning the loop, an
    // empty list would prove little.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.dialogs.calls().empty());

    trimora::write_plain_file(tools.path(), u"release"_s, {});
    ASSERT_NO_FATAL_FAILURE(wait_for_probes(*window.trimora));
    const std::vector<Call> calls = window.dialogs.take();
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, u"FFmpeg Not Found"_s);
}

// A would revert after 50 ms. The wait of 200 ms is four times that, so a revert left over from A
// would have replaced B by the time the text is read.
TEST(StatusMessage, ZeroDurationStaysAndCancelsThePendingRevert)
{
    Window window;
    Trimora &t = *window.trimora;
    t.set_status_message(u"A"_s, 50);
    t.set_status_message(u"B"_s, 0);
    EXPECT_FALSE(t.status().revert_timer().isActive());
    QTest::qWait(200);
    EXPECT_EQ(t.status().text(), u"B"_s);
}

// Uses the real QtDialogs instead of the scripted ones, so an actual QMessageBox opens and has to
// be closed from within its own event loop.
TEST(QtDialogsBoxes, AnErrorWithDetailsPutsThemUnderShowDetails)
{
    QMainWindow parent;
    trimora::QtDialogs dialogs(&parent);
    QString text;
    QString details;
    // The box is modal; a timer on its event loop reads it and closes it.
    QTimer reader;
    // Runs while dialogs.error is still on the stack, so the captured locals are alive. Until a
    // message box is the active modal widget the cast gives null and the tick does nothing; the
    // next one tries again 10 ms later. The texts have to be copied before done() ends the box, as
    // it may not exist afterwards.
    QObject::connect(&reader, &QTimer::timeout, &parent, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            details = box->detailedText();
            box->done(QMessageBox::Ok);
        }
    });
    // Has to be started first: the call below doesn't return until the timer has closed the box.
    reader.start(10);
    dialogs.error(u"Error"_s, u"Operation failed:\nthe last lines"_s, u"the whole text"_s);
    EXPECT_EQ(text, u"Operation failed:\nthe last lines"_s);
    EXPECT_EQ(details, u"the whole text"_s);
}

TEST(BoundedBoxText, LongLinesAndManyLinesAreCutAndTheWholeGoesUnderDetails)
{
    const QString long_line(100000, u'x');
    // The limit applies to a line, not to the whole text: "Failed:" stays complete, and only the
    // run of x is cut to box_line_chars and marked with an ellipsis. The details are bounded too,
    // and they begin with the full message instead of the "log" passed in, so what was cut from
    // the box can still be read there.
    const BoxText one_line = bounded_box_text(u"Failed:\n"_s + long_line, u"log"_s);
    EXPECT_EQ(one_line.text, u"Failed:\n"_s + QString(box_line_chars, u'x') + u"\u2026"_s);
    EXPECT_EQ(one_line.details.size(), box_details_chars + 1);
    EXPECT_TRUE(one_line.details.startsWith(u"Failed:\nxxx"_s));

    // The numbers 0 to 99 make a hundred short lines, so only the line count can cause the cut.
    // The text has to end in 39 and an ellipsis line: 0 to 39 are forty lines, which ties
    // box_lines to 40 and the split to 41 parts. No details are passed, so they hold exactly the
    // joined input.
    QStringList many;
    for (int i = 0; i < 100; ++i)
        many.append(QString::number(i));
    const BoxText lines = bounded_box_text(many.join(u'\n'));
    EXPECT_EQ(lines.text.split(u'\n').size(), box_lines + 1);
    EXPECT_TRUE(lines.text.endsWith(u"\n39\n\u2026"_s));
    EXPECT_EQ(lines.details, many.join(u'\n'));

    // A text that fits stays as it is, its details with it.
    EXPECT_EQ(bounded_box_text(u"Ready\nto go"_s, u"more"_s).text, u"Ready\nto go"_s);
    EXPECT_EQ(bounded_box_text(u"Ready\nto go"_s, u"more"_s).details, u"more"_s);
}

// Checks the same limit through a real box, where an unbounded line would make the layout
// enormous.
TEST(QtDialogsBoxes, AHugeTextShowsABoxOfBoundedSize)
{
    QMainWindow parent;
    trimora::QtDialogs dialogs(&parent);
    QString text;
    QSize size;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, &parent, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            // sizeHint has to be asked while the box is still open, since it comes from the
            // laid-out widget.
            size = box->sizeHint();
            box->done(QMessageBox::Ok);
        }
    });
    reader.start(10);
    // FFprobe printing junk: half a megabyte on one line.
    dialogs.warning(u"Warning"_s, QString(512 * 1024, u'#'));
    // The 524288 characters have no line break, so they count as one line: box_line_chars of them
    // remain, plus the ellipsis.
    EXPECT_EQ(text.size(), box_line_chars + 1);
    EXPECT_LT(size.width(), 4000);
}

TEST(StatusMessage, ScreenReadersReadTheMessage)
{
    Window window;
    Trimora &t = *window.trimora;
    // Qt's accessibility cache owns the interface, so it must not be deleted here. The same
    // pointer is read before and after the change, which shows that the name follows the label and
    // isn't fixed at the first query.
    QAccessibleInterface *status = QAccessible::queryAccessibleInterface(t.status().label());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Name), u"Ready"_s);
    t.set_status_message(u"Successfully created: clip_extracted.mp4"_s, 0);
    EXPECT_EQ(status->text(QAccessible::Name), u"Successfully created: clip_extracted.mp4"_s);
}

// The first check runs before any events are processed, so the 30 ms timer can't have fired yet.
// The 5000 ms is only a deadline for slow machines; the wait ends as soon as the text changes.
TEST(StatusMessage, PositiveDurationRevertsToReady)
{
    Window window;
    Trimora &t = *window.trimora;
    t.set_status_message(u"Done"_s, 30);
    EXPECT_EQ(t.status().text(), u"Done"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.status().text() == u"Ready"_s; }, 5000));
}

TEST(StatusMessage, ANewMessageRestartsTheRevertFromItsOwnStart)
{
    Window window;
    Trimora &t = *window.trimora;
    // Without a duration argument the message reverts after the default of 5000 ms, which the next
    // line reads from the timer.
    t.set_status_message(u"A"_s);
    EXPECT_EQ(t.status().revert_timer().interval(), 5000);
    QTest::qWait(1500);
    t.set_status_message(u"B"_s);
    // B's revert counts from B, not from A: A's would have at most 3500 ms left. The
    // margin allows for the coarse timer's 5 % slack.
    EXPECT_TRUE(t.status().revert_timer().isActive());
    // 4300 lies between the 3500 ms that A's timer could still show and the 4750 ms left of 5000
    // after 250 ms of slack, so it tells a restarted timer from one that went on running.
    EXPECT_GT(t.status().revert_timer().remainingTime(), 4300);

    // A zero duration stops the timer. D then has to start it again, not merely extend one that is
    // running.
    t.set_status_message(u"C"_s, 0);
    t.set_status_message(u"D"_s);
    EXPECT_TRUE(t.status().revert_timer().isActive()) << "a message after a lasting one reverts";
    EXPECT_GT(t.status().revert_timer().remainingTime(), 4300);
}

// Switches the state by hand, without a job. The buttons come back enabled although no files were
// chosen, so their state here depends on processing alone.
TEST(ProcessingState, DisablesAndEnablesEveryExecuteButton)
{
    Window window;
    Trimora &t = *window.trimora;
    const QList<QPushButton *> buttons = {widget<QPushButton>(t, u"extract_execute_button"_s),
                                          widget<QPushButton>(t, u"delete_execute_button"_s),
                                          widget<QPushButton>(t, u"merge_execute_button"_s)};
    t.set_processing_state(true);
    EXPECT_TRUE(t.is_processing());
    for (QPushButton *button : buttons)
        EXPECT_FALSE(button->isEnabled());
    t.set_processing_state(false);
    EXPECT_FALSE(t.is_processing());
    for (QPushButton *button : buttons)
        EXPECT_TRUE(button->isEnabled());
}

// close() returns whether the close event was accepted. With no job under way the scripted dialogs
// need no prepared answer, the player session and the poster are closed, and the job context isn't
// ended.
TEST(Closing, WithoutAJobClosesAtOnceWithoutAQuestion)
{
    Window window;
    EXPECT_TRUE(window.root.close());
    EXPECT_FALSE(window.root.isVisible());
    EXPECT_TRUE(window.trimora->player().session_closed());
    EXPECT_TRUE(window.trimora->jobs().poster()->closed());
    EXPECT_FALSE(window.context.ended());
}

// Shared by the two tests below. They compare it with the whole list of calls, so the question has
// to be asked exactly once.
const Call closing_question{u"ask_yes_no"_s, u"Processing in Progress"_s,
                            u"Video processing is currently in progress.\n\nClosing the window "
                            u"will abort the operation and may leave temporary files.\n\nDo you "
                            u"want to close anyway?"_s};

// The answer is set before close(), which asks its question during the call. A No has to leave
// everything as it was, so neither the player session nor the poster may be closed before the
// answer is known.
TEST(Closing, DuringAJobAnsweredNoKeepsTheWindowAndTheJob)
{
    Window window;
    window.trimora->set_processing_state(true);
    window.dialogs.answer_yes_no(false);
    EXPECT_FALSE(window.root.close());
    EXPECT_EQ(window.dialogs.take(), std::vector<Call>{closing_question});
    EXPECT_TRUE(window.root.isVisible());
    EXPECT_TRUE(window.trimora->is_processing());
    EXPECT_FALSE(window.trimora->player().session_closed());
    EXPECT_FALSE(window.trimora->jobs().poster()->closed());
}

// Unlike a close without a job, this one also ends the job context. It doesn't wait for the work
// to finish: background work is still reported after close() has returned.
TEST(Closing, DuringAJobAnsweredYesClosesAndEndsTheRunningTools)
{
    Window window;
    window.trimora->set_processing_state(true);
    window.dialogs.answer_yes_no(true);
    EXPECT_TRUE(window.root.close());
    EXPECT_EQ(window.dialogs.take(), std::vector<Call>{closing_question});
    EXPECT_FALSE(window.root.isVisible());
    EXPECT_TRUE(window.trimora->player().session_closed());
    EXPECT_TRUE(window.context.ended());
    EXPECT_TRUE(window.trimora->has_background_work());
}

// The UI thread is blocked in join while the worker posts, so the hundred closures are queued
// before the first one runs. The vector and the flag need no lock as long as the closures run on
// the UI thread, which is what the flag checks.
TEST(Poster, RunsClosuresFromAnotherThreadOnTheUiThreadInOrder)
{
    Window window;
    std::vector<int> order;
    bool off_ui_thread = false;
    QThread *ui_thread = QThread::currentThread();
    // The poster is fetched on the UI thread and stored in the closure, so the worker never
    // touches the window. The inner closure copies i, because the loop has moved on by the time it
    // runs.
    std::thread worker([&, poster = window.trimora->jobs().poster()] {
        for (int i = 0; i < 100; ++i)
            poster->post([&, i] {
                off_ui_thread |= QThread::currentThread() != ui_thread;
                order.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 100; }, 5000));
    EXPECT_FALSE(off_ui_thread);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(Poster, AClosureThatWaitsInANestedLoopHoldsTheLaterOnes)
{
    // A modal box runs an event loop of its own; the closures posted after the one
    // that opened it must wait until it has returned.
    Window window;
    trimora::UiPosterPtr poster = window.trimora->jobs().poster();
    QStringList order;
    // The second closure is posted before any of them runs. The first one then has a third posted
    // from another thread and joins that thread, so both later closures are waiting when the
    // nested loop starts.
    poster->post([&] {
        order.append(u"box opened"_s);
        std::thread([&] {
            poster->post([&] { order.append(u"posted during the box"_s); });
        }).join();
        // Stands in for the modal box: for 100 ms events are processed inside the running closure,
        // which gives the two waiting ones every chance to run too early.
        QTest::qWait(100);
        order.append(u"box closed"_s);
    });
    poster->post([&] { order.append(u"posted before the box"_s); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }, 5000));
    EXPECT_EQ(order, (QStringList{u"box opened"_s, u"box closed"_s, u"posted before the box"_s,
                                  u"posted during the box"_s}));
}

TEST(Poster, DropsClosuresPostedAfterTheWindowHasGone)
{
    auto window = std::make_unique<Window>();
    // This handle outlives the window, and the poster has to accept a call through it afterwards
    // without running the closure.
    trimora::UiPosterPtr poster = window->trimora->jobs().poster();
    bool ran = false;
    poster->post([&] { ran = true; }); // queued, then the window goes before it runs
    // Closing has to drop the queued closure already: the Window destructor that follows may turn
    // the event loop while it waits for the probes, and would otherwise run it.
    window->root.close();
    window.reset();
    std::thread([&] { poster->post([&] { ran = true; }); }).join();
    QTest::qWait(50);
    EXPECT_FALSE(ran);
}

// A job's question: asked on the UI thread, its answer handed back to the waiting worker.
TEST(Poster, AQuestionIsAskedOnTheUiThreadAndItsAnswerReachesTheWorker)
{
    // The poster needs only an object living on the UI thread, so no window is built. The thread
    // that runs the test takes the UI thread's part.
    QObject target;
    const auto poster = std::make_shared<trimora::UiPoster>(&target);
    // Both answers are tried, and got starts as the opposite, so a result that was never written
    // can't pass.
    for (const bool answer : {true, false}) {
        // These two are atomic because one thread may read them while another writes. The plain
        // got is read only after join, which orders the accesses.
        std::atomic<bool> on_ui_thread = false;
        std::atomic<bool> done = false;
        bool got = !answer;
        std::thread worker([&] {
            got = trimora::ask_on_ui_thread(*poster,
                                            [&] {
                                                on_ui_thread =
                                                    QThread::currentThread() == target.thread();
                                                return answer;
                                            },
                                            {});
            done = true;
        });
        // The question can run only while this thread processes events, so joining straight away
        // would leave both threads waiting for each other. A fatal assert would return with the
        // worker still joinable, and destroying such a thread ends the program.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
        worker.join();
        EXPECT_EQ(got, answer);
        EXPECT_TRUE(on_ui_thread);
    }
}

TEST(Poster, AQuestionTheWindowNeverAsksAnswersNo)
{
    // The window goes before the question's turn, or before it is even posted: either
    // way the worker hears No instead of waiting for ever.
    QObject target;
    const auto poster = std::make_shared<trimora::UiPoster>(&target);
    bool asked = false;
    bool got = true;
    // The question would both set the flag and answer yes, and got starts as true, so a question
    // that slips through shows up in both checks.
    std::thread worker(
        [&] { got = trimora::ask_on_ui_thread(*poster, [&] { return asked = true; }, {}); });
    // Has to come before join: no events run here in the meantime, so closing the poster is what
    // lets the worker go.
    poster->close();
    worker.join();
    // Turns the loop once more, so that a question left in the queue would run and be noticed.
    QTest::qWait(20);
    EXPECT_FALSE(got);
    EXPECT_FALSE(asked);
}

TEST(Poster, AStopEndsTheWaitForAnAnswerAndTheQuestionIsNeverShown)
{
    QObject target;
    const auto poster = std::make_shared<trimora::UiPoster>(&target);
    std::stop_source stop;
    bool asked = false;
    bool stopped = false;
    // The exception has to be caught inside the thread function, since one that leaves it ends the
    // program. The stop may be requested before or after the worker starts to wait, and both have
    // to end in ToolsStopped.
    std::thread worker([&] {
        try {
            trimora::ask_on_ui_thread(
                *poster, [&] { return asked = true; }, stop.get_token());
        } catch (const trimora::ToolsStopped &) {
            stopped = true;
        }
    });
    // The UI thread runs no events until the worker has given up.
    stop.request_stop();
    worker.join();
    // The question may still be queued for the UI thread; now that events run again, it must not
    // be asked.
    QTest::qWait(50);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(asked);
}

TEST(WindowIcon, TheDrawnIconIsUsedWhenPresent)
{
    QTemporaryDir resources;
    // TRIMORA_BUILT_ICON is a path fixed at compile time. The copy gets the name that the window
    // looks for in its resource folder.
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TRIMORA_BUILT_ICON), resources.filePath(u"Trimora.ico"_s)));
    Window window({}, resources.path());
    EXPECT_FALSE(window.root.windowIcon().isNull());
    // A QIcon made from a file that can't be decoded may still be non-null, so the list of sizes
    // is what shows that an image was read. The next test relies on the same difference.
    EXPECT_FALSE(window.root.windowIcon().availableSizes().isEmpty());
}

TEST(WindowIcon, MissingOrUnreadableIconKeepsTheDefaultSilently)
{
    QTemporaryDir empty;
    Window without({}, empty.path());
    EXPECT_TRUE(without.root.windowIcon().availableSizes().isEmpty());

    QTemporaryDir broken;
    QFile garbage(broken.filePath(u"Trimora.ico"_s));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not an icon");
    // Closing flushes the bytes, so the window finds the full garbage and not an empty file.
    garbage.close();
    Window with_garbage({}, broken.path());
    EXPECT_TRUE(with_garbage.root.windowIcon().availableSizes().isEmpty());
    EXPECT_TRUE(with_garbage.dialogs.calls().empty());
}

} // namespace
