#pragma once

#include "app/dialogs.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <utility>
#include <vector>

namespace trimora::test {

// Records every box and dialog and answers from queues that the test fills. A
// question or dialog without a scripted answer fails the test; boxes that the test
// never took are reported as unexpected when the script ends.
class ScriptedDialogs : public Dialogs {
public:
    struct Call {
        Call() = default;
        Call(QString kind, QString title, QString text, QString details = {})
            : kind(std::move(kind))
            , title(std::move(title))
            , text(std::move(text))
            , details(std::move(details))
        {
        }
        QString
            kind; // "error", "warning", "ask_yes_no", "open_file", "open_files", "choose_folder"
        QString title;
        QString text;    // the message, or the dialog's filters
        QString details; // an error box's "Show Details..." text
        bool operator==(const Call &) const = default;
    };

    ~ScriptedDialogs() override;

    void answer_yes_no(bool answer) { yes_no_answers.push_back(answer); }
    void answer_file(const QString &path) { file_answers.push_back(path); }
    void answer_files(const QStringList &paths) { files_answers.push_back(paths); }
    void answer_folder(const QString &path) { folder_answers.push_back(path); }

    // The calls recorded since the last take, which are then forgotten.
    std::vector<Call> take();
    const std::vector<Call> &calls() const { return recorded; }

    void error(const QString &title, const QString &text) override;
    void error(const QString &title, const QString &text, const QString &details) override;
    void warning(const QString &title, const QString &text) override;
    bool ask_yes_no(const QString &title, const QString &text) override;
    QString open_file(const QString &title, const QString &filters) override;
    QStringList open_files(const QString &title, const QString &filters) override;
    QString choose_folder(const QString &title) override;

private:
    std::vector<Call> recorded;
    std::deque<bool> yes_no_answers;
    std::deque<QString> file_answers;
    std::deque<QStringList> files_answers;
    std::deque<QString> folder_answers;
};

void PrintTo(const ScriptedDialogs::Call &call, std::ostream *os);

} // namespace trimora::test
