#pragma once

#include "app/job_runner.h"
#include "app/main_window.h"
#include "media/job_context.h"
#include "app/player_link.h"
#include "app/status_line.h"
#include "support/scripted_dialogs.h"
#include "tabs/delete_tab.h"
#include "tabs/extract_tab.h"
#include "tabs/input_panel.h"
#include "tabs/merge_tab.h"
#include "timecode/timecode.h"

#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace trimora::test {

// The real main window with scripted dialogs, as the program builds it.
struct Window {
    explicit Window(const QString &tool_folder = {}, const QString &resources = {})
        : trimora(std::make_unique<Trimora>(root, dialogs, context, tool_folder, resources))
    {
    }
    ~Window()
    {
        // A job still running would post into a window that is going away.
        if (trimora && trimora->is_processing())
            ADD_FAILURE() << "a job was still running when the test ended";
        // Nor may a probe (the start-up check, a keyframe or merge probe) outlive the test:
        // the program would end under it, taking the objects it uses.
        if (trimora && !QTest::qWaitFor([&] { return !trimora->jobs().background_running(); }, 60000))
            ADD_FAILURE() << "a probe was still running when the test ended";
    }

    template <typename T> T *find(const QString &name) const
    {
        T *widget = root.findChild<T *>(name);
        if (!widget)
            ADD_FAILURE() << "no widget named " << name.toStdString();
        return widget;
    }

    // Goes after the window, and waits for whatever work the window left.
    JobContext context;
    ScriptedDialogs dialogs;
    QMainWindow root;
    std::unique_ptr<Trimora> trimora;
};

} // namespace trimora::test

#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

namespace trimora::test {

// Waits until the window's probes (keyframe interval, tool check) have ended and their
// answers have reached the window.
inline void wait_for_probes(Trimora &t)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.jobs().background_running(); }, 60000))
        << "a probe did not end";
    // Each worker posts its answer before it counts itself out.
    QCoreApplication::processEvents();
}

// Waits for the window's start-up tool check before files are added to the Merge tab,
// which probes them at once. Where those probes ran beside the check, a ThreadSanitizer
// build reported races on memory that a future, or a lock, orders (about one run in ten
// under load; none in 84 runs after the check), which suggests its runtime loses track of
// threads that start tools while other tools start (Qt starts them with vfork semantics,
// the child running in the program's memory). A user cannot add files that soon.
inline void wait_before_adding_merge_files(Trimora &t)
{
    wait_for_probes(t);
}

// The window's widget of that object name.
template <typename T> T *widget(Trimora &t, const QString &name)
{
    T *found = t.window().findChild<T *>(name);
    if (!found)
        ADD_FAILURE() << "no widget named " << name.toStdString();
    return found;
}

// The texts a list shows, in their order.
inline QStringList items(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.index(row, 0).data().toString());
    return texts;
}

// The list of ranges of the "extract" or "delete" tab.
inline RangeListModel &range_list(Trimora &t, const QString &tab)
{
    return tab == u"extract" ? t.extract().ranges().list() : t.deletion().ranges().list();
}

// Lists a range as Add Range would, without its checks.
inline void list_range(RangeListModel &list, const QString &start, const QString &end)
{
    list.append({{time_to_seconds(start), time_to_seconds(end)}, start, end});
}

// Replaces a field's text the way typing does, which is what the window listens to.
inline void type_into(QLineEdit *entry, const QString &text)
{
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Delete);
    QTest::keyClicks(entry, text);
}

// Selects a row of a list as a click on it does.
inline void select_row(QAbstractItemView *view, int row)
{
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect);
}

inline bool row_selected(const QAbstractItemView *view, int row)
{
    return view->selectionModel()->isRowSelected(row, {});
}

// Drops local files on a widget the way a file manager does.
inline void drop_files(QWidget *target, const QStringList &paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace trimora::test
