#pragma once

#include "jobs/job_reporter.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QLabel;
class QWidget;

namespace trimora {

// The status text at the window's foot, which goes back to "Ready" after a while.
class StatusLine : public QObject {
    Q_OBJECT
public:
    static constexpr int default_duration_ms = JobReporter::default_status_duration_ms;
    static inline const QString ready_text = QStringLiteral("Ready");

    explicit StatusLine(QWidget *parent);

    QLabel *label() const { return status_bar; }
    QString text() const;
    // Shows the message for duration milliseconds, or until the next one for 0.
    void set_message(const QString &message, int duration = default_duration_ms);
    // Runs while a shown message waits to go back to "Ready".
    const QTimer &revert_timer() const { return timer; }

private:
    QLabel *status_bar;
    QTimer timer;
};

} // namespace trimora
