#include "jobs/output_file.h"

#include "common/paths.h"
#include "jobs/job_failure.h"
#include "jobs/piece_command.h"
#include "jobs/stale_workspaces.h"
#include "media/held_probe.h"
#include "media/input_layout.h"
#include "media/probe_error.h"
#include "media/probes.h"
#include "media/stream_probe.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <filesystem>
#include <iterator>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

void count(StreamCounts &counts, const QString &type)
{
    if (type == u"video")
        ++counts.video;
    else if (type == u"audio")
        ++counts.audio;
    else if (type == u"subtitle")
        ++counts.subtitle;
}

QString counts_text(const StreamCounts &counts)
{
    return u"%1 video, %2 audio and %3 subtitle stream(s)"_s.arg(counts.video)
        .arg(counts.audio)
        .arg(counts.subtitle);
}

QString seconds_text(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

std::filesystem::path fs_path(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

QString random_token()
{
    static constexpr char16_t alphabet[] =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int alphabet_size = int(std::size(alphabet)) - 1;
    QString token;
    for (int i = 0; i < 6; ++i)
        token.append(QChar(alphabet[QRandomGenerator::global()->bounded(alphabet_size)]));
    return token;
}

} // namespace

StreamCounts count_streams(const InputLayout &layout, const StreamSelection &selection)
{
    StreamCounts counts;
    for (const std::vector<int> *indexes : {&selection.mapped, &selection.covers})
        for (int index : *indexes)
            if (const InputStream *stream = layout.stream(index))
                count(counts, stream->type);
    return counts;
}

StreamCounts count_streams(const MediaStreams &media)
{
    StreamCounts counts;
    for (const StreamInfo &stream : media.streams)
        count(counts, stream.type);
    return counts;
}

QStringList output_failure_lines(const QString &ffmpeg_output)
{
    // Not static: a detached job worker may still run while the program's statics go.
    const QRegularExpression failure(
        uR"(No space left on device|Disk quota exceeded|File too large|Input/output error|)"
        uR"(Read-only file system|Error writing|Error closing file|Error submitting a packet|)"
        uR"(Error muxing a packet|av_interleaved_write_frame\(\)|Could not write header|)"
        uR"(Error opening output|Conversion failed)"_s,
        QRegularExpression::CaseInsensitiveOption);
    // FFmpeg's description of its files echoes their names, tags and chapter titles: a
    // block that begins with "Input #0, ...", "Output #0, ..." or "Stream mapping:" and
    // goes on in indented lines. Only what comes outside such blocks is FFmpeg's own.
    const QRegularExpression block_start(uR"(^(Input|Output) #\d+, |^Stream mapping:)"_s);
    bool in_block = false;
    QStringList lines;
    for (const QString &raw_line : ffmpeg_output.split(u'\n')) {
        if (block_start.match(raw_line).hasMatch()) {
            in_block = true;
            continue;
        }
        in_block = in_block && raw_line.startsWith(u' ');
        const QString line = raw_line.trimmed();
        if (!in_block && failure.match(line).hasMatch() && !lines.contains(line))
            lines.append(line);
    }
    return lines;
}

std::optional<QString> output_problem(const std::optional<MediaStreams> &probed,
                                      const ExpectedOutput &expected)
{
    if (!probed)
        return u"The output could not be read."_s;
    if (expected.streams) {
        const StreamCounts found = count_streams(*probed);
        if (found != *expected.streams)
            return u"The output has "_s + counts_text(found) + u", expected "_s
                   + counts_text(*expected.streams) + u"."_s;
    }
    if (expected.duration_s) {
        if (!probed->duration_s)
            return u"The output's length could not be read."_s;
        // Only a shortfall tells of lost data: a subtitle cue or a sound that begins
        // before the end may run on past it and make the file longer than planned.
        if (!(*probed->duration_s >= *expected.duration_s - output_duration_tolerance_s))
            return u"The output is %1 s long, expected %2 s."_s.arg(
                seconds_text(*probed->duration_s), seconds_text(*expected.duration_s));
    }
    return std::nullopt;
}

std::optional<QString> output_onto_input(const QStringList &outputs, const QString &input)
{
    for (const QString &output : outputs)
        if (same_file(output, input))
            return output;
    return std::nullopt;
}

std::optional<QString> output_name_too_long(const QStringList &outputs, const QString &advice,
                                            Platform platform)
{
    for (const QString &output : outputs) {
        const QString name = file_name(output, platform);
        const qsizetype limit = name_limit(parent_folder(output, platform));
        if (name_length(name, platform) > limit)
            return u"The output file name is too long: %1 %2, where its folder takes at most "
                   "%3:\n%4\n\n%5"_s.arg(name_length(name, platform))
                       .arg(platform == Platform::Windows ? u"characters"_s : u"bytes"_s)
                       .arg(limit)
                       .arg(output, advice);
    }
    return std::nullopt;
}

QString output_is_input_text(const QString &output)
{
    return u"The output file is the input file:\n"_s + output
           + u"\n\nPlease choose another output folder, so that the input is not overwritten."_s;
}

OutputFile::OutputFile(const QString &final_path, JobContext &context)
    : context(context)
    , final_path(final_path)
{
    const QString folder = parent_folder(final_path);
    // Made by hand rather than by QTemporaryFile, which creates private (0600) files:
    // the output should get the permissions FFmpeg would have given it.
    constexpr int attempts = 100;
    QString problem;
    // The hidden name's own part leaves the final name less room; its stem gives way.
    for (int i = 0; i < attempts; ++i) {
        const QString hidden_part = u".trimora-"_s + random_token() + u"."_s;
        const QString candidate =
            join_path(folder, hidden_part
                                  + shortened_name(file_name(final_path),
                                                   name_limit(folder) - name_length(hidden_part)));
        // A program that is leaving makes no new file, nor leaves one it made meanwhile.
        const std::optional<bool> made = context.make_output(candidate, [&](QString &named) {
            QFile file(candidate);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                problem = file.errorString();
                return false;
            }
            // Lets a later start remove the file should this program be killed first.
            named = write_output_marker(candidate);
            marker = named;
            return true;
        });
        if (!made)
            throw ToolsStopped();
        if (*made) {
            temporary_path = candidate;
            return;
        }
        if (!QFileInfo::exists(candidate))
            break;
    }
    throw JobFailure(u"Could not create a file in "_s + folder + u": "_s + problem);
}

OutputFile::~OutputFile()
{
    // A run held ahead ends before its file goes.
    held.reset();
    context.end_output(temporary_path, renamed);
}

void OutputFile::check_ahead(const ExpectedOutput &expected, const QString &folder,
                             const Tools &tools)
{
    held_for = expected;
    held = HeldProbe::start(temporary_path, expected.duration_s, folder, tools);
}

QString OutputFile::named_as_final(const QString &ffmpeg_text) const
{
    return QString(ffmpeg_text).replace(temporary_path, final_path);
}

std::optional<QString> OutputFile::finish(const QString &ffmpeg_output,
                                          const ExpectedOutput &expected, const Tools &tools)
{
    if (std::optional<QString> problem = check(ffmpeg_output, expected, tools))
        return problem;
    return keep();
}

std::optional<QString> OutputFile::check(const QString &ffmpeg_output,
                                         const ExpectedOutput &expected, const Tools &tools)
{
    const std::unique_ptr<HeldProbe> ahead = std::move(held);
    const QStringList failures = output_failure_lines(ffmpeg_output);
    if (!failures.isEmpty())
        return named_as_final(failures.join(u'\n'));
    // The file was made empty before FFmpeg ran, so "nothing written" shows as no bytes.
    const QFileInfo written(temporary_path);
    if (!written.exists() || written.size() == 0)
        return u"The output is missing: FFmpeg ended without writing it."_s;
    // Only a file found whole is taken from the run held ahead; anything it found wrong
    // is found again, and told, by the probe below.
    if (ahead && held_for == expected) {
        const std::optional<MediaStreams> read = ahead->read();
        if (read && !output_problem(read, expected))
            return std::nullopt;
    }
    try {
        // The length a container declares is only what its header says: a file cut off
        // while it was written (Matroska, MPEG-TS) still declares the whole. The length
        // that counts is where its packets end.
        const std::optional<MediaStreams> probed =
            expected.duration_s
                ? probe_streams_and_length(temporary_path, *expected.duration_s, tools)
                : probe_streams(temporary_path, tools);
        return output_problem(probed, expected);
    } catch (const DurationError &e) {
        return u"The output's length could not be read: "_s + QString::fromUtf8(e.what());
    } catch (const ProbeError &e) {
        return u"The output could not be checked: "_s + QString::fromUtf8(e.what());
    }
}

std::optional<QString> OutputFile::keep()
{
    // A file the user agreed to replace keeps its permissions, as it did when FFmpeg
    // wrote into it.
    if (QFileInfo::exists(final_path))
        QFile::setPermissions(temporary_path, QFile::permissions(final_path));
    // rename replaces an existing file in one step, on Windows too (MoveFileExW with
    // MOVEFILE_REPLACE_EXISTING in both the MSVC and the GNU library).
    std::error_code error;
    std::filesystem::rename(fs_path(temporary_path), fs_path(final_path), error);
    if (error)
        return u"Could not move the output to "_s + final_path + u": "_s
               + QString::fromStdString(error.message());
    renamed = true;
    return std::nullopt;
}

} // namespace trimora
