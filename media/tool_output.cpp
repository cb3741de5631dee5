#include "media/tool_output.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace trimora {

BoundedCapture::BoundedCapture(qsizetype head_bytes, qsizetype tail_bytes)
    : head_limit(std::max<qsizetype>(head_bytes, 0))
    , tail_limit(std::max<qsizetype>(tail_bytes, 0))
{
}

void BoundedCapture::append(const QByteArray &bytes)
{
    total += bytes.size();
    const qsizetype to_head = std::min(head_limit - head.size(), bytes.size());
    if (to_head > 0)
        head.append(bytes.constData(), to_head);
    if (to_head == bytes.size())
        return;
    tail.append(bytes.constData() + std::max<qsizetype>(to_head, 0),
                bytes.size() - std::max<qsizetype>(to_head, 0));
    // Trimmed only when twice the limit, so that each byte is moved about once.
    if (tail.size() > 2 * tail_limit)
        tail.remove(0, tail.size() - tail_limit);
}

QByteArray BoundedCapture::bytes() const
{
    if (total == head.size() + tail.size())
        return head + tail;
    QByteArray first = head;
    QByteArray last = tail.right(tail_limit);
    // Whole lines on both sides of the gap, so that no character is cut in two.
    const qsizetype head_end = first.lastIndexOf('\n');
    if (head_end >= 0)
        first.truncate(head_end + 1);
    const qsizetype tail_start = last.indexOf('\n');
    if (tail_start >= 0 && tail_start + 1 < last.size())
        last.remove(0, tail_start + 1);
    const qint64 omitted = total - first.size() - last.size();
    if (!first.isEmpty() && !first.endsWith('\n'))
        first.append('\n');
    return first + "[... " + QByteArray::number(omitted) + " bytes of output left out ...]\n"
           + last;
}

namespace {

bool starts_banner(const QString &line)
{
    return line.startsWith(u"ffmpeg version "_s) || line.startsWith(u"ffprobe version "_s);
}

// The banner's own lines are indented below its first line: "  built with",
// "  configuration:", "  libavutil      57. 28.100 / ...".
bool continues_banner(const QString &line)
{
    return line.startsWith(u"  built with"_s) || line.startsWith(u"  configuration:"_s)
           || (line.startsWith(u"  lib"_s) && line.contains(u" / "_s));
}

} // namespace

ErrorBoxText error_box_text(const QString &text, int max_lines)
{
    const QStringList lines = text.split(u'\n');
    QStringList kept;
    bool in_banner = false;
    bool dropped = false;
    for (const QString &line : lines) {
        if (starts_banner(line) || (in_banner && continues_banner(line))) {
            in_banner = true;
            dropped = true;
            continue;
        }
        in_banner = false;
        kept.append(line);
    }
    // The text usually ends with a line break; that empty last piece is not a line.
    const bool ends_with_break = !kept.isEmpty() && kept.last().isEmpty();
    if (ends_with_break)
        kept.removeLast();
    max_lines = std::max(max_lines, 2);
    if (!dropped && kept.size() <= max_lines)
        return {text, {}};

    QStringList shown;
    if (kept.size() <= max_lines) {
        shown = kept;
    } else if (kept.first().endsWith(u':')) {
        // A first line such as "Failed to merge segments:" names the step that failed;
        // the last ones carry the tool's reason.
        shown.append(kept.first());
        shown.append(u"..."_s);
        shown.append(kept.mid(kept.size() - (max_lines - 2)));
    } else {
        shown.append(u"..."_s);
        shown.append(kept.mid(kept.size() - (max_lines - 1)));
    }
    QString summary = shown.join(u'\n');
    if (ends_with_break)
        summary.append(u'\n');
    return {summary, text};
}

} // namespace trimora
