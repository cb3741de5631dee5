#include "app/status_line.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace trimora {

StatusLine::StatusLine(QWidget *parent)
    : QObject()
    , status_bar(new QLabel(ready_text, parent))
{
    status_bar->setObjectName(u"status_bar"_s);
    // No fixed accessible name: screen readers then read the label's text, the message
    // itself; what the label is for goes into the description.
    status_bar->setAccessibleDescription(u"Status"_s);
    status_bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_bar->setContentsMargins(5, 2, 5, 2);
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] { status_bar->setText(ready_text); });
}

QString StatusLine::text() const
{
    return status_bar->text();
}

void StatusLine::set_message(const QString &message, int duration)
{
    status_bar->setText(message);
    timer.stop();
    if (duration > 0)
        timer.start(duration);
}

} // namespace trimora
