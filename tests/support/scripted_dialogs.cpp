/*
 * Stands in for the user's side of the dialogs in a test. Each override first appends a Call to
 * recorded; those that return a value then take the front of their own answer queue through
 * next_answer. Answers must therefore be queued before the code that asks runs, and take called
 * before destruction.
 */
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <ostream>

namespace trimora::test {

ScriptedDialogs::~ScriptedDialogs()
{
    // Answered questions count too, and calls() removes nothing, so a test that only looks through
    // it still fails here.
    for (const Call &call : recorded)
        ADD_FAILURE() << "unexpected " << call.kind.toStdString() << " box \""
                      << call.title.toStdString() << "\": " << call.text.toStdString();
}

std::vector<ScriptedDialogs::Call> ScriptedDialogs::take()
{
    std::vector<Call> calls;
    calls.swap(recorded);
    return calls;
}

void ScriptedDialogs::error(const QString &title, const QString &text)
{
    recorded.push_back({QStringLiteral("error"), title, text});
}

void ScriptedDialogs::error(const QString &title, const QString &text, const QString &details)
{
    recorded.push_back({QStringLiteral("error"), title, text, details});
}

void ScriptedDialogs::warning(const QString &title, const QString &text)
{
    recorded.push_back({QStringLiteral("warning"), title, text});
}

// T is deduced from both the queue and the fallback, so callers must pass the exact type, such as
// QString().
template <typename T>
static T next_answer(std::deque<T> &answers, const ScriptedDialogs::Call &call, T fallback)
{
    // ADD_FAILURE does not stop the test, so the code under test carries on with the fallback.
    if (answers.empty()) {
        ADD_FAILURE() << "no scripted answer for " << call.kind.toStdString() << " \""
                      << call.title.toStdString() << "\": " << call.text.toStdString();
        return fallback;
    }
    T answer = answers.front();
    answers.pop_front();
    return answer;
}

bool ScriptedDialogs::ask_yes_no(const QString &title, const QString &text)
{
    recorded.push_back({QStringLiteral("ask_yes_no"), title, text});
    // With true and false queued, the first question gets true, the second false, and a third
    // fails the test and gets false.
    return next_answer(yes_no_answers, recorded.back(), false);
}

QString ScriptedDialogs::open_file(const QString &title, const QString &filters)
{
    recorded.push_back({QStringLiteral("open_file"), title, filters});
    return next_answer(file_answers, recorded.back(), QString());
}

QStringList ScriptedDialogs::open_files(const QString &title, const QString &filters)
{
    recorded.push_back({QStringLiteral("open_files"), title, filters});
    return next_answer(files_answers, recorded.back(), QStringList());
}

QString ScriptedDialogs::choose_folder(const QString &title)
{
    recorded.push_back({QStringLiteral("choose_folder"), title, QString()});
    return next_answer(folder_answers, recorded.back(), QString());
}

void PrintTo(const ScriptedDialogs::Call &call, std::ostream *os)
{
    *os << call.kind.toStdString() << "(\"" << call.title.toStdString() << "\", \""
        << call.text.toStdString() << "\"";
    if (!call.details.isEmpty())
        *os << ", details \"" << call.details.toStdString() << '"';
    *os << ')';
}

} // namespace trimora::test
