#include "fuzz_check.h"
#include "jobs/pipeline.h"

#include <QByteArrayList>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace Qt::StringLiterals;
using namespace trimora;

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// One path as FFmpeg's tokenizer reads it: between single quotes every byte is literal,
// outside them a backslash takes the next byte literally and blanks end the path.
// Nothing when a quote is left open or anything but blanks follows the path.
std::optional<QByteArray> read_token(QByteArrayView text)
{
    qsizetype at = 0;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    QByteArray token;
    while (at < text.size() && !is_blank(text[at])) {
        const char c = text[at++];
        if (c == '\'') {
            const qsizetype close = text.sliced(at).indexOf('\'');
            if (close < 0)
                return std::nullopt;
            token += text.sliced(at, close);
            at += close + 1;
        } else if (c == '\\') {
            if (at == text.size())
                return std::nullopt;
            token += text[at++];
        } else {
            token += c;
        }
    }
    while (at < text.size() && is_blank(text[at]))
        ++at;
    if (at != text.size())
        return std::nullopt;
    return token;
}

// The paths of a concat list that holds "file" lines only. FFmpeg ends a line at a
// line feed or a carriage return and skips empty lines.
std::optional<QStringList> read_concat_list(const QByteArray &text)
{
    QStringList paths;
    QByteArray lines = text;
    lines.replace('\r', '\n');
    for (const QByteArray &line : lines.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!line.startsWith("file ") && !line.startsWith("file\t"))
            return std::nullopt;
        const std::optional<QByteArray> path = read_token(QByteArrayView(line).sliced(5));
        if (!path)
            return std::nullopt;
        paths.append(QString::fromUtf8(*path));
    }
    return paths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One path a line. Paths with a carriage return are refused before any list is
    // written, and no file system allows a NUL in a name.
    QStringList paths = fuzz_text(data, size).split(u'\n');
    paths.removeIf(
        [](const QString &path) { return path.contains(u'\r') || path.contains(u'\0'); });

    for (const Platform platform : {Platform::Posix, Platform::Windows}) {
        const QByteArray text = concat_list_text(paths, platform);
        const QString platform_name = platform == Platform::Windows ? u"Windows"_s : u"POSIX"_s;
        const QByteArray line_end = platform == Platform::Windows ? "\r\n" : "\n";
        require(text.isEmpty() || text.endsWith(line_end), [&]() -> QString {
            return platform_name + u" concat list does not end with a line end"_s;
        });
        require(text.count(line_end) == paths.size(), [&]() -> QString {
            return platform_name + u" concat list has "_s + QString::number(text.count(line_end))
                   + u" line ends for "_s + QString::number(paths.size()) + u" paths"_s;
        });
        const std::optional<QStringList> read = read_concat_list(text);
        require(read == paths, [&]() -> QString {
            QString report = platform_name + u" concat list of"_s;
            for (const QString &path : paths)
                report += u" "_s + quoted(path);
            report += u" reads back as"_s;
            if (!read)
                return report + u" nothing"_s;
            for (const QString &path : *read)
                report += u" "_s + quoted(path);
            return report;
        });
    }
    return 0;
}
