#pragma once

#include "jobs/job_reporter.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>
#include <utility>
#include <vector>

namespace trimora::test {

// One call a job made on its reporter; a status has no title, a box no duration.
struct ReportedCall {
    ReportedCall() = default;
    ReportedCall(QString kind, QString title, QString text, int duration_ms = 0,
                 QString details = {})
        : kind(std::move(kind))
        , title(std::move(title))
        , text(std::move(text))
        , duration_ms(duration_ms)
        , details(std::move(details))
    {
    }
    QString kind; // "status", "error", "warning" or "ask_yes_no"
    QString title;
    QString text;
    int duration_ms = 0;
    QString details;           // an error box's "Show Details..." text
    bool answered_yes = false; // a question's answer
    bool operator==(const ReportedCall &) const = default;
};

inline ReportedCall status_call(const QString &text, int duration_ms)
{
    using namespace Qt::StringLiterals;
    return {u"status"_s, {}, text, duration_ms};
}

inline ReportedCall error_call(const QString &title, const QString &text)
{
    using namespace Qt::StringLiterals;
    return {u"error"_s, title, text, 0};
}

inline ReportedCall warning_call(const QString &title, const QString &text)
{
    using namespace Qt::StringLiterals;
    return {u"warning"_s, title, text, 0};
}

inline ReportedCall question_call(const QString &title, const QString &text, bool answered_yes)
{
    using namespace Qt::StringLiterals;
    ReportedCall call{u"ask_yes_no"_s, title, text, 0};
    call.answered_yes = answered_yes;
    return call;
}

// The calls without the statuses after "Extracting segment 1/N...": a run that copies
// all pieces straight into the output names each piece as it gets there, which depends
// on how often FFmpeg reports.
inline std::vector<ReportedCall> up_to_first_segment(const std::vector<ReportedCall> &calls)
{
    using namespace Qt::StringLiterals;
    std::vector<ReportedCall> kept;
    for (const ReportedCall &call : calls)
        if (call.kind != u"status" || !call.text.startsWith(u"Extracting segment "_s)
            || call.text.startsWith(u"Extracting segment 1/"_s))
            kept.push_back(call);
    return kept;
}

inline void PrintTo(const ReportedCall &call, std::ostream *os)
{
    *os << '{' << call.kind.toStdString() << ", \"" << call.title.toStdString() << "\", \""
        << call.text.toStdString() << "\", " << call.duration_ms;
    if (!call.details.isEmpty())
        *os << ", details \"" << call.details.toStdString() << '"';
    if (call.kind == u"ask_yes_no")
        *os << (call.answered_yes ? ", Yes" : ", No");
    *os << '}';
}

// Keeps every call in the order the job made it, and with it what watch (when set)
// returned at that moment, to see what the job had left on disk by then.
class RecordingReporter : public JobReporter {
public:
    std::vector<ReportedCall> calls;
    std::function<QStringList()> watch;
    std::vector<QStringList> watched;
    // Progress is kept apart, so that the calls read as the user sees the texts.
    std::vector<double> progress_reports;
    // What every question is answered.
    bool answer_yes_no = false;

    void clear()
    {
        calls.clear();
        watched.clear();
        progress_reports.clear();
    }
    void status(const QString &text, int duration_ms) override
    {
        record(status_call(text, duration_ms));
    }
    void error(const QString &title, const QString &text) override
    {
        record(error_call(title, text));
    }
    void error(const QString &title, const QString &text, const QString &details) override
    {
        ReportedCall call = error_call(title, text);
        call.details = details;
        record(call);
    }
    void warning(const QString &title, const QString &text) override
    {
        record(warning_call(title, text));
    }
    bool ask_yes_no(const QString &title, const QString &text) override
    {
        record(question_call(title, text, answer_yes_no));
        return answer_yes_no;
    }
    void progress(double fraction) override { progress_reports.push_back(fraction); }

private:
    void record(const ReportedCall &call)
    {
        calls.push_back(call);
        if (watch)
            watched.push_back(watch());
    }
};

} // namespace trimora::test
