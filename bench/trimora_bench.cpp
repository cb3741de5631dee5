// Runs one job body on given inputs and prints how long it took, so that bench/run can
// time it against the same FFmpeg commands in a bare shell script and against mkvmerge.

#include "common/seconds.h"
#include "jobs/delete_job.h"
#include "jobs/extract_job.h"
#include "jobs/job_reporter.h"
#include "jobs/merge_job.h"
#include "timecode/timecode.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

// The same ranges as bench/run uses, so that a bare "trimora_bench extract IN OUTDIR"
// does the measured work.
const QStringList default_extract_ranges{u"00:00:30-00:01:30"_s, u"00:02:30-00:03:30"_s,
                                         u"00:04:30-00:05:30"_s, u"00:06:30-00:07:30"_s,
                                         u"00:08:30-00:09:30"_s};
const QStringList default_delete_ranges{u"00:01:00-00:02:00"_s, u"00:04:00-00:05:00"_s,
                                        u"00:07:00-00:08:00"_s};

void print_line(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Statuses go to standard output with the time since the job started, which shows
// where the time goes (probes, cuts, join); boxes go to standard error.
class PrintingReporter : public JobReporter {
public:
    explicit PrintingReporter(const QElapsedTimer &clock) : clock(clock) {}

    void status(const QString &text, int) override
    {
        const QString ms = QString::number(clock.elapsed()).rightJustified(7);
        print_line(stdout, u"[%1 ms] %2"_s.arg(ms, text));
    }
    void error(const QString &title, const QString &text) override
    {
        print_line(stderr, title + u": "_s + text);
        failed = true;
    }
    void warning(const QString &title, const QString &text) override
    {
        print_line(stderr, title + u": "_s + text);
        warned = true;
    }
    // The bench measures whole jobs: it goes on, and says what it was asked.
    bool ask_yes_no(const QString &title, const QString &text) override
    {
        print_line(stderr, title + u": "_s + text + u" (answered Yes)"_s);
        return true;
    }

    bool failed = false;
    bool warned = false;

private:
    const QElapsedTimer &clock;
};

int usage()
{
    print_line(stderr,
               u"usage: trimora_bench extract IN OUTDIR [--multiple] [--no-chapters] [S-E ...]\n"
               u"       trimora_bench delete IN OUTDIR [--no-chapters] [S-E ...]\n"
               u"       trimora_bench merge OUTDIR [--name NAME] [--no-chapters] FILE...\n"
               u"S and E are time codes (HH:MM:SS[.fff]); without ranges the bench's own are used."_s);
    return 64;
}

struct Options {
    bool multiple = false;
    bool chapters = true;
    QString name;
    QStringList rest;
};

std::optional<Options> parse_options(const QStringList &args)
{
    Options options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == u"--multiple")
            options.multiple = true;
        else if (arg == u"--no-chapters")
            options.chapters = false;
        else if (arg == u"--name" && i + 1 < args.size())
            options.name = args[++i];
        else if (arg.startsWith(u"--"_s))
            return std::nullopt;
        else
            options.rest.append(arg);
    }
    return options;
}

// "S-E" as two trimmed time codes; time codes hold no "-", so one split is enough.
std::optional<ExtractRange> parse_range(const QString &text)
{
    const QStringList pieces = text.split(u'-');
    if (pieces.size() != 2 || !validate_time_format(pieces[0].trimmed())
        || !validate_time_format(pieces[1].trimmed()))
        return std::nullopt;
    return ExtractRange{pieces[0].trimmed(), pieces[1].trimmed()};
}

std::optional<std::vector<ExtractRange>> parse_ranges(const QStringList &texts)
{
    std::vector<ExtractRange> ranges;
    for (const QString &text : texts) {
        const auto range = parse_range(text);
        if (!range) {
            print_line(stderr, u"not a range: "_s + text);
            return std::nullopt;
        }
        ranges.push_back(*range);
    }
    return ranges;
}

int run(const QStringList &args)
{
    if (args.size() < 2)
        return usage();
    const QString job = args[0];
    const auto options = parse_options(args.mid(1));
    if (!options)
        return usage();

    QElapsedTimer clock;
    PrintingReporter reporter(clock);

    if (job == u"extract" || job == u"delete") {
        if (options->rest.size() < 2)
            return usage();
        const QString input = options->rest[0];
        const QString output_folder = options->rest[1];
        QStringList range_texts = options->rest.mid(2);
        if (range_texts.isEmpty())
            range_texts = job == u"extract" ? default_extract_ranges : default_delete_ranges;
        auto ranges = parse_ranges(range_texts);
        if (!ranges)
            return 64;

        clock.start();
        if (job == u"extract") {
            sort_ranges_by_start(*ranges);
            run_extract_job({input, output_folder, *ranges,
                             options->multiple ? u"multiple"_s : u"single"_s, options->chapters},
                            reporter);
        } else {
            std::vector<TimeRange> seconds;
            for (const ExtractRange &range : *ranges)
                seconds.push_back({time_to_seconds(range.start), time_to_seconds(range.end)});
            run_delete_job({input, output_folder, seconds, options->chapters}, reporter);
        }
    } else if (job == u"merge") {
        if (options->rest.size() < 2)
            return usage();
        const QString output_folder = options->rest[0];
        const QStringList files = options->rest.mid(1);
        // The first file's extension keeps the output joinable by the same demuxer.
        const QString name = options->name.isEmpty()
                                 ? u"merged."_s + QFileInfo(files.front()).suffix()
                                 : options->name;
        clock.start();
        run_merge_job({files, output_folder, name, options->chapters, {}}, reporter);
    } else {
        return usage();
    }

    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    print_line(stdout, u"wall_s=%1"_s.arg(seconds, 0, 'f', 3));
    if (reporter.failed)
        return 1;
    if (reporter.warned)
        return 2;
    return 0;
}

} // namespace
} // namespace trimora

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return trimora::run(QCoreApplication::arguments().mid(1));
}
