#include "fuzz_check.h"
#include "jobs/pipeline.h"
#include "media/probes.h"

#include <QByteArrayList>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace trimora;

namespace {

// The durations a probe can give for a real video: none is negative or longer than
// 30 years, which also keeps every chapter mark well within 64-bit milliseconds.
constexpr double longest_duration_s = 1e9;
constexpr std::size_t most_chapters = 1000;

struct Chapter {
    qint64 start_ms = 0;
    qint64 end_ms = 0;
    QByteArray title;
};

std::optional<qint64> read_ms(const QByteArray &line, const QByteArray &key)
{
    if (!line.startsWith(key))
        return std::nullopt;
    bool ok = false;
    const qint64 value = line.mid(key.size()).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The chapters of FFmpeg's metadata file as written for chapters: a header line, then
// per chapter an empty line, "[CHAPTER]", the time base and START, END and title lines.
std::optional<std::vector<Chapter>> read_metadata(const QByteArray &text,
                                                  const QByteArray &line_end)
{
    QByteArray body = text;
    if (line_end == "\r\n") {
        const qsizetype line_ends = body.count("\r\n");
        if (body.count('\r') != line_ends || body.count('\n') != line_ends)
            return std::nullopt;
        body.replace("\r\n", "\n");
    } else if (body.contains('\r')) {
        return std::nullopt;
    }
    if (!body.endsWith('\n'))
        return std::nullopt;
    body.chop(1);
    QByteArrayList lines = body.split('\n');
    if (lines.isEmpty() || lines.takeFirst() != ";FFMETADATA1" || lines.size() % 6 != 0)
        return std::nullopt;
    std::vector<Chapter> chapters;
    for (qsizetype at = 0; at < lines.size(); at += 6) {
        const auto start = read_ms(lines[at + 3], "START=");
        const auto end = read_ms(lines[at + 4], "END=");
        if (!lines[at].isEmpty() || lines[at + 1] != "[CHAPTER]"
            || lines[at + 2] != "TIMEBASE=1/1000" || !start || !end
            || !lines[at + 5].startsWith("title="))
            return std::nullopt;
        chapters.push_back({*start, *end, lines[at + 5].mid(6)});
    }
    return chapters;
}

QString describe(const std::vector<double> &durations, const QByteArray &text)
{
    QString report = u"metadata for the durations"_s;
    for (double duration : durations)
        report += u" "_s + QString::number(duration, 'g', 17);
    return report + u":\n"_s + QString::fromUtf8(text);
}

void check_metadata(const std::vector<double> &durations, Platform platform)
{
    const QByteArray line_end = platform == Platform::Windows ? "\r\n" : "\n";
    const QByteArray text = chapter_metadata_text(durations, platform);
    const auto chapters = read_metadata(text, line_end);
    require(chapters && chapters->size() == durations.size(), [&]() -> QString {
        return u"unreadable or wrong chapter count in "_s + describe(durations, text);
    });
    qint64 previous_end = 0;
    for (std::size_t index = 0; index < chapters->size(); ++index) {
        const Chapter &chapter = (*chapters)[index];
        const auto wrong = [&]() -> QString {
            return u"chapter "_s + QString::number(index + 1) + u" is wrong in "_s
                   + describe(durations, text);
        };
        require(chapter.start_ms == previous_end && chapter.start_ms <= chapter.end_ms, wrong);
        // Each mark is truncated to a millisecond: a length is off by less than one,
        // plus the rounding of the running sum of seconds.
        const double length_ms = static_cast<double>(chapter.end_ms - chapter.start_ms);
        const double allowed = 1.0 + 1e-12 * static_cast<double>(chapter.end_ms);
        require(std::abs(length_ms - durations[index] * 1000.0) <= allowed, wrong);
        const QByteArray number = QByteArray::number(qulonglong{index + 1});
        require(chapter.title == "Chapter " + number.rightJustified(2, '0'), wrong);
        previous_end = chapter.end_ms;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One duration a line, read as the duration probe reads ffprobe's answer.
    std::vector<double> durations;
    for (const QString &line : fuzz_text(data, size).split(u'\n')) {
        try {
            const double seconds = parse_duration_output(line);
            if (seconds >= 0 && seconds <= longest_duration_s && durations.size() < most_chapters)
                durations.push_back(seconds);
        } catch (const DurationError &) {
        }
    }
    check_metadata(durations, Platform::Posix);
    check_metadata(durations, Platform::Windows);
    return 0;
}
