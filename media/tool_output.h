#pragma once

#include <QByteArray>
#include <QString>

namespace trimora {

// Keeps the first and the last bytes of a tool's output stream, which may be far larger
// than memory should hold; what lies between is counted and left out. Appending as the
// tool writes keeps at most head + twice the tail in memory.
class BoundedCapture {
public:
    static constexpr qsizetype default_part_bytes = 256 * 1024;

    explicit BoundedCapture(qsizetype head_bytes = default_part_bytes,
                            qsizetype tail_bytes = default_part_bytes);

    void append(const QByteArray &bytes);
    qint64 total_bytes() const { return total; }
    // The bytes kept right now (for checking the bound).
    qsizetype held_bytes() const { return head.size() + tail.size(); }
    // The whole stream when it fitted, else its first lines, a line saying how much was
    // left out, and its last lines.
    QByteArray bytes() const;

private:
    qsizetype head_limit;
    qsizetype tail_limit;
    QByteArray head;
    QByteArray tail;
    qint64 total = 0;
};

// An error box's text: the lines that say what went wrong, and the whole text for
// "Show Details..." when the box shows less than all of it (empty otherwise).
struct ErrorBoxText {
    QString text;
    QString details;
};

inline constexpr int error_box_max_lines = 15;

// Drops FFmpeg's and FFprobe's start-up banner (version, build and library lines) and
// keeps the first line when it names the step that failed, then as many of the last
// lines as fit in max_lines. A text that is short and has no banner stays as it is.
ErrorBoxText error_box_text(const QString &text, int max_lines = error_box_max_lines);

} // namespace trimora
