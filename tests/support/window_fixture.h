#pragma once

#include "app/main_window.h"
#include "support/scripted_dialogs.h"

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
        if (trimora && trimora->is_processing)
            ADD_FAILURE() << "a job was still running when the test ended";
        // Nor may a probe (the start-up check, a keyframe or merge probe) outlive the test:
        // the program would end under it, taking the objects it uses.
        if (trimora && !QTest::qWaitFor([&] { return context.background_tasks() == 0; }, 60000))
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
#include <QListWidget>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

namespace trimora::test {

// Waits until the window's probes (keyframe interval, tool check) have ended and their
// answers have reached the window.
inline void wait_for_probes(const Trimora &t)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.context.background_tasks() == 0; }, 60000))
        << "a probe did not end";
    // Each worker posts its answer before it counts itself out.
    QCoreApplication::processEvents();
}

// The texts of a list's items, in their order.
inline QStringList items(const QListWidget *listbox)
{
    QStringList texts;
    for (int i = 0; i < listbox->count(); ++i)
        texts.append(listbox->item(i)->text());
    return texts;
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
