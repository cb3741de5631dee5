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

// ffprobe reports a length in microseconds of a 64-bit count; no video lasts longer
// than a few years, and this bound keeps every chapter mark within 64-bit milliseconds.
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

    for (const Platform platform : {Platform::Posix, Platform::Windows}) {
        const QByteArray line_end = platform == Platform::Windows ? "\r\n" : "\n";
        const QString platform_name = platform == Platform::Windows ? u"Windows"_s : u"POSIX"_s;
        const QByteArray text = chapter_metadata_text(durations, platform);
        const auto chapters = read_metadata(text, line_end);
        require(chapters && chapters->size() == durations.size(), [&]() -> QString {
            return platform_name + u" metadata for "_s + QString::number(durations.size())
                   + u" durations reads back as "_s
                   + (chapters ? QString::number(chapters->size()) + u" chapters"_s : u"nothing"_s)
                   + u":\n"_s + QString::fromUtf8(text);
        });
        for (std::size_t index = 0; index < chapters->size(); ++index) {
            const Chapter &chapter = (*chapters)[index];
            const auto describe = [&]() -> QString {
                return platform_name + u" chapter "_s + QString::number(index + 1)
                           + u" of durations"_s + [&]() -> QString {
                    QString list;
                    for (double duration : durations)
                        list += u" "_s + QString::number(duration, 'g', 17);
                    return list;
                }() + u":\n"_s + QString::fromUtf8(text);
            };
            const qint64 previous_end = index == 0 ? 0 : (*chapters)[index - 1].end_ms;
            require(chapter.start_ms == previous_end && chapter.start_ms <= chapter.end_ms,
                    describe);
            // Each mark is truncated to a millisecond: a length is off by less than one,
            // plus the rounding of the running sum of seconds.
            const double length_ms = durations[index] * 1000.0;
            const double allowed = 1.0 + 1e-12 * static_cast<double>(chapter.end_ms);
            require(std::abs(static_cast<double>(chapter.end_ms - chapter.start_ms) - length_ms)
                        <= allowed,
                    describe);
            require(chapter.title
                        == "Chapter "
                               + QByteArray::number(qulonglong(index + 1)).rightJustified(2, '0'),
                    describe);
        }
    }
    return 0;
}
