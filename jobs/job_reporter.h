#pragma once

#include <QString>

namespace trimora {

// How a job body tells the user what happens: the window posts these to the UI
// thread, tests record them.
class JobReporter {
public:
    static constexpr int default_status_duration_ms = 5000;

    virtual ~JobReporter() = default;
    // A status text that reverts to "Ready" after duration_ms, or stays for 0.
    virtual void status(const QString &text, int duration_ms) = 0;
    virtual void error(const QString &title, const QString &text) = 0;
    // An error box with the whole text of what went wrong under "Show Details...";
    // reporters without such a place report only the text.
    virtual void error(const QString &title, const QString &text, const QString &details)
    {
        (void)details;
        error(title, text);
    }
    virtual void warning(const QString &title, const QString &text) = 0;
    // A yes/no question that the job waits for; true for Yes. A reporter whose question
    // cannot reach the user answers No.
    virtual bool ask_yes_no(const QString &title, const QString &text) = 0;
    // How much of the job's writing is done, from 0 to 1; reporters that show no
    // progress ignore it. It may come from a thread the job started for a tool run,
    // alongside the job's own calls, so it must be safe against them.
    virtual void progress(double fraction) { (void)fraction; }
};

} // namespace trimora
