#pragma once

#include <QString>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace trimora {

// A property that failed: libFuzzer takes the abort as a finding and keeps the input.
[[noreturn]] inline void property_violated(const QString &what)
{
    std::fprintf(stderr, "Property violated: %s\n", what.toUtf8().constData());
    std::abort();
}

// The text is built only when the property fails, so that the check costs nothing
// on the fuzzer's fast path.
template <typename Describe> void require(bool holds, Describe &&describe)
{
    if (!holds)
        property_violated(describe());
}

// The text in quotes with control characters and everything outside ASCII written as
// \u escapes, so that a report shows exactly what was passed.
inline QString quoted(const QString &text)
{
    using namespace Qt::StringLiterals;
    QString shown = u"\""_s;
    for (QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            shown += c;
        else
            shown += u"\\u%1"_s.arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown + u"\""_s;
}

// The input as the callers receive it: text decoded from UTF-8.
inline QString fuzz_text(const unsigned char *data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

} // namespace trimora
