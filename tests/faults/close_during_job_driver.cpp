// Runs the whole program as a user would, starts an extract job and closes the window
// while the job's FFmpeg runs, answering yes to the question; with "wait" as a last
// argument it leaves the ending to a signal that the test sends. With "--start-only" it
// starts and ends at once, which shows what a start does on its own. A test starts this
// driver from a folder that holds a slow fake FFmpeg beside it and watches how it ends.

#include "app/application.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "tabs/extract_tab.h"

#include <QCoreApplication>
#include <QFile>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

// Answers Yes to every question, and the file and folder dialogs with the job's input
// and output folder.
class AnswerYes : public trimora::Dialogs {
public:
    AnswerYes(QString input = {}, QString folder = {})
        : input(std::move(input))
        , folder(std::move(folder))
    {
    }
    void error(const QString &title, const QString &text) override { report(title, text); }
    void warning(const QString &title, const QString &text) override { report(title, text); }
    bool ask_yes_no(const QString &title, const QString &text) override
    {
        report(title, text);
        return true;
    }
    QString open_file(const QString &, const QString &) override { return input; }
    QStringList open_files(const QString &, const QString &) override { return {}; }
    QString choose_folder(const QString &) override { return folder; }

private:
    QString input;
    QString folder;

    static void report(const QString &title, const QString &text)
    {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(title), qPrintable(text));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // Starts the program and leaves it at once, as a start that only sweeps does.
    if (argc == 2 && argv[1] == std::string_view("--start-only")) {
        AnswerYes dialogs;
        return trimora::run_application(argc, argv, &dialogs, [](trimora::Trimora &t) {
            QTimer::singleShot(0, &t.window(), [] { QCoreApplication::exit(0); });
        });
    }
    if (argc != 4 && !(argc == 5 && argv[4] == std::string_view("wait"))) {
        std::fprintf(stderr,
                     "usage: %s INPUT OUTPUT_FOLDER RUNNING_MARKER [wait]\n"
                     "       %s --start-only\n",
                     argv[0], argv[0]);
        return 2;
    }
    const bool close_window = argc == 4;
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString marker = QString::fromLocal8Bit(argv[3]);
    AnswerYes dialogs(input, output);
    QTimer watch;
    return trimora::run_application(argc, argv, &dialogs, [&](trimora::Trimora &t) {
        t.browse_input_file();
        t.browse_output_folder();
        t.extract().ranges().list().append({{1, 2}, u"00:00:01"_s, u"00:00:02"_s});
        t.execute_extract();
        // The fake FFmpeg writes its pid into the marker once the cut is running; the
        // shell makes the file before it writes the pid.
        QObject::connect(&watch, &QTimer::timeout, &t.window(), [&] {
            QFile file(marker);
            if (file.open(QIODevice::ReadOnly) && !file.readAll().trimmed().isEmpty()) {
                watch.stop();
                if (close_window) {
                    std::fprintf(stderr, "closing\n");
                    t.window().close();
                }
            }
        });
        watch.start(20);
    });
}
