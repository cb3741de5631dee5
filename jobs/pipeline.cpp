#include "jobs/pipeline.h"

#include "common/paths.h"
#include "jobs/job_failure.h"
#include "jobs/stale_workspaces.h"
#include "media/probes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

QByteArray line_end(Platform platform)
{
    return platform == Platform::Windows ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

qint64 truncated_milliseconds(double seconds)
{
    // Saturated, so that an absurd duration cannot make the conversion undefined.
    const double milliseconds = std::trunc(seconds * 1000.0);
    if (!(milliseconds > -9.2e18))
        return std::numeric_limits<qint64>::min();
    if (milliseconds > 9.2e18)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(milliseconds);
}

// Throws JobFailure: what + the path + the system's description.
void write_whole_file(const QString &path, const QByteArray &content, const QString &what)
{
    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                   && file.write(content) == content.size() && file.flush();
    if (written) {
        file.close();
        written = file.error() == QFileDevice::NoError;
    }
    if (!written)
        throw JobFailure(what + u" "_s + path + u": "_s + file.errorString());
}

} // namespace

JobWorkspace::JobWorkspace(JobContext &context, const QString &beside)
    : context(context)
{
    const QString parent = QDir(beside).absolutePath();
    // A program that is leaving makes no new folder, nor leaves one it made meanwhile.
    QString problem;
    const std::optional<std::optional<QString>> made =
        context.make_workspace([&](QString &marker) -> std::optional<QString> {
            QTemporaryDir dir(parent + u"/.trimora-XXXXXX"_s);
            if (!dir.isValid()) {
                problem = dir.errorString();
                return std::nullopt;
            }
            dir.setAutoRemove(false);
            const QString folder = QDir::toNativeSeparators(QDir(dir.path()).absolutePath());
            // Let a later start remove the folder should this program die before its end.
            write_workspace_owner(folder);
            marker = write_output_marker(folder);
            return folder;
        });
    if (!made)
        throw ToolsStopped();
    if (!*made)
        throw JobFailure(u"Could not create a temporary folder in "_s
                         + QDir::toNativeSeparators(parent) + u": "_s + problem);
    path = **made;
}

JobWorkspace::~JobWorkspace()
{
    context.end_workspace(path);
}

QString JobWorkspace::segment_path(int index, const QString &extension) const
{
    return file_path(u"segment_"_s + u"%1"_s.arg(index, 4, 10, QLatin1Char('0')) + extension);
}

QString JobWorkspace::file_path(const QString &name) const
{
    return join_path(path, name);
}

ToolResult cut_segment(const QString &input, const QString &start, const QString &end,
                       const QString &output, const Tools &tools)
{
    return run_ffmpeg_command(QStringList{u"ffmpeg"_s, u"-ss"_s, start, u"-to"_s, end, u"-i"_s,
                                          input, u"-c"_s, u"copy"_s, u"-avoid_negative_ts"_s,
                                          u"1"_s}
                                  + output_file_arguments(output),
                              tools);
}

ToolResult cut_piece(const PieceCut &cut, const Tools &tools, const ProgressSink &progress)
{
    return run_ffmpeg_command(QStringList{u"ffmpeg"_s} + piece_cut_arguments(cut), tools, progress);
}

QByteArray concat_list_text(const QStringList &absolute_paths, Platform platform,
                            const std::vector<double> &durations)
{
    std::vector<ConcatEntry> entries;
    for (qsizetype i = 0; i < absolute_paths.size(); ++i) {
        ConcatEntry entry{absolute_paths[i]};
        if (size_t(i) < durations.size() && std::isfinite(durations[size_t(i)])
            && durations[size_t(i)] > 0)
            entry.duration_us = std::llround(durations[size_t(i)] * 1e6);
        entries.push_back(entry);
    }
    return concat_list_text(entries, platform);
}

QByteArray chapter_metadata_text(const std::vector<double> &durations, Platform platform)
{
    const QByteArray end = line_end(platform);
    QByteArray text = ";FFMETADATA1" + end;
    double position = 0.0;
    int number = 1;
    for (double duration : durations) {
        const double chapter_end = position + duration;
        text += end;
        text += "[CHAPTER]" + end;
        text += "TIMEBASE=1/1000" + end;
        text += "START=" + QByteArray::number(truncated_milliseconds(position)) + end;
        text += "END=" + QByteArray::number(truncated_milliseconds(chapter_end)) + end;
        text += "title=Chapter " + u"%1"_s.arg(number, 2, 10, QLatin1Char('0')).toUtf8() + end;
        position = chapter_end;
        ++number;
    }
    return text;
}

void create_chapter_metadata_from_durations(const std::vector<double> &durations,
                                            const QString &output_path, Platform platform)
{
    write_whole_file(output_path, chapter_metadata_text(durations, platform),
                     u"Could not write the chapter file"_s);
}

namespace {

// Adds to the command the inputs a join takes besides the joined streams (the chapter
// file, the metadata source, the cover source), with their mapping.
void add_join_inputs(const JoinRequest &request, const JobWorkspace &workspace, QStringList &cmd,
                     QStringList &mapping)
{
    const JoinStreams &streams = request.streams;
    const QString &metadata_source = request.metadata_source;
    int next_input = 1;
    const QString lower = request.extension.toLower();
    if (!request.chapter_durations.empty() && (lower == u".mp4" || lower == u".mkv")) {
        // Chapters were asked for: a file that cannot be written fails the join rather
        // than leaving them out without a word.
        const QString metadata_path = workspace.file_path(u"metadata.txt"_s);
        create_chapter_metadata_from_durations(request.chapter_durations, metadata_path);
        cmd << u"-i"_s << metadata_path;
        mapping << u"-map_chapters"_s << QString::number(next_input++);
    }
    const bool chapters_mapped = next_input > 1;
    if (!metadata_source.isEmpty()) {
        cmd << u"-i"_s << absolute_path(metadata_source);
        mapping << u"-map_metadata"_s << QString::number(next_input++);
    }
    if (!streams.covers.empty()) {
        int cover_input = next_input - 1;
        if (streams.cover_source != metadata_source) {
            cmd << u"-i"_s << absolute_path(streams.cover_source);
            cover_input = next_input++;
        }
        for (int index : streams.covers)
            mapping << u"-map"_s << u"%1:%2"_s.arg(cover_input).arg(index);
    }
    // FFmpeg would otherwise copy the chapters of the metadata or cover source, which
    // name that file's times, not the joined file's.
    if (!chapters_mapped && next_input > 1)
        mapping << u"-map_chapters"_s << u"-1"_s;
}

} // namespace

ToolResult join_segments(const JoinRequest &request, const JobWorkspace &workspace,
                         const Tools &tools, const ProgressSink &progress)
{
    const QStringList &files = request.files;
    const QString &output_path = request.output_path;
    const QString &extension = request.extension;
    const std::vector<double> &file_durations = request.file_durations;
    const JoinStreams &streams = request.streams;
    QStringList absolute;
    for (const QString &file : files)
        absolute.append(absolute_path(file));

    // Whole MPEG recordings (a merge) are joined byte by byte; pieces of known lengths go
    // through a concat list, which places each piece where the one before ends.
    if (is_mpeg_stream_format(extension) && file_durations.empty()) {
        // The protocol input has no quoting, so a "|" inside a path would split it.
        for (const QString &path : std::as_const(absolute))
            if (path.contains(u'|'))
                throw JobFailure(u"Cannot join MPEG stream files whose path contains \"|\":\n"_s
                                 + path);
        return run_ffmpeg_command(QStringList{u"ffmpeg"_s, u"-hide_banner"_s, u"-i"_s,
                                              u"concat:"_s + absolute.join(u'|'), u"-map"_s,
                                              u"0"_s, u"-c"_s, u"copy"_s}
                                      + output_file_arguments(output_path),
                                  tools, progress);
    }

    // A line break would end the list entry early and be read as another line.
    for (const QString &path : std::as_const(absolute))
        if (path.contains(u'\n') || path.contains(u'\r'))
            throw JobFailure(u"Cannot join a file whose path contains a line break:\n"_s + path);

    const QString list_path = workspace.file_path(u"concat_list.txt"_s);
    write_whole_file(list_path, concat_list_text(absolute, current_platform(), file_durations),
                     u"Could not write the concat list"_s);

    QStringList cmd{u"ffmpeg"_s, u"-hide_banner"_s};
    if (request.keep_first_file_times)
        cmd << u"-copyts"_s;
    cmd << u"-f"_s << u"concat"_s << u"-safe"_s << u"0"_s << u"-i"_s << list_path;
    QStringList mapping{u"-map"_s, u"0"_s};
    // Data streams are left out but in MPEG streams: the pieces' timecode and chapter
    // tracks, which FFmpeg cannot map from a concat list, are written anew from the
    // metadata. A concat list shows a MOV timecode track as a stream of no known type,
    // which "-map 0" would otherwise refuse.
    if (!is_mpeg_stream_format(extension))
        mapping << u"-map"_s << u"-0:d"_s << u"-ignore_unknown"_s;
    for (int index : streams.left_out)
        mapping << u"-map"_s << u"-0:%1"_s.arg(index);
    add_join_inputs(request, workspace, cmd, mapping);
    return run_ffmpeg_command(inputs_read_in_turn(cmd) + mapping
                                  + QStringList{u"-c"_s, u"copy"_s}
                                  + matroska_speed_options(extension)
                                  + output_file_arguments(output_path),
                              tools, progress);
}

QByteArray concat_list_text(const std::vector<ConcatEntry> &entries, Platform platform)
{
    const auto seconds = [](qint64 us) -> QByteArray {
        const QByteArray sign = us < 0 ? "-" : "";
        const qint64 magnitude = us < 0 ? -us : us;
        return sign + QByteArray::number(magnitude / 1000000) + '.'
               + QByteArray::number(magnitude % 1000000).rightJustified(6, '0');
    };
    QByteArray text;
    for (const ConcatEntry &entry : entries) {
        QString quoted = entry.path;
        quoted.replace(u"'"_s, u"'\\''"_s);
        text += "file '" + quoted.toUtf8() + "'" + line_end(platform);
        if (entry.inpoint_us)
            text += "inpoint " + seconds(*entry.inpoint_us) + line_end(platform);
        if (entry.outpoint_us)
            text += "outpoint " + seconds(*entry.outpoint_us) + line_end(platform);
        if (entry.duration_us)
            text += "duration " + seconds(*entry.duration_us) + line_end(platform);
    }
    return text;
}

ToolResult join_directly(const DirectJoin &plan, const JoinRequest &request,
                         const JobWorkspace &workspace, const Tools &tools,
                         const ProgressSink &progress, double bytes_per_second)
{
    for (const ConcatEntry &entry : plan.entries)
        if (entry.path.contains(u'\n') || entry.path.contains(u'\r'))
            throw JobFailure(u"Cannot join a file whose path contains a line break:\n"_s
                             + entry.path);
    const QString list_path = workspace.file_path(u"concat_list.txt"_s);
    write_whole_file(list_path, concat_list_text(plan.entries, current_platform()),
                     u"Could not write the concat list"_s);
    // The list's own clock reaches the filters unchanged; they give the output its times.
    QStringList cmd{u"ffmpeg"_s, u"-hide_banner"_s,  u"-copyts"_s, u"-f"_s, u"concat"_s, u"-safe"_s,
                    u"0"_s,      u"-auto_convert"_s, u"0"_s,       u"-i"_s, list_path};
    QStringList mapping = plan.stream_arguments;
    add_join_inputs(request, workspace, cmd, mapping);
    return run_ffmpeg_command(inputs_read_in_turn(cmd) + mapping
                                  + QStringList{u"-c"_s, u"copy"_s}
                                  + matroska_speed_options(request.extension)
                                  + output_file_arguments(request.output_path),
                              tools, progress, bytes_per_second);
}

ToolResult add_cover_pictures(const CoverPicturesCopy &copy, const Tools &tools,
                              const ProgressSink &progress)
{
    QStringList cmd = inputs_read_in_turn({u"ffmpeg"_s, u"-hide_banner"_s, u"-i"_s,
                                           absolute_path(copy.file), u"-i"_s,
                                           absolute_path(copy.cover_source)});
    cmd << u"-map"_s << u"0"_s;
    for (int index : copy.covers)
        cmd << u"-map"_s << u"1:%1"_s.arg(index);
    // The cover source's chapters belong to the whole of it, not to the file.
    cmd << u"-c"_s << u"copy"_s << u"-map_metadata"_s << u"0"_s << u"-map_chapters"_s << u"0"_s
        << output_file_arguments(copy.output);
    return run_ffmpeg_command(cmd, tools, progress);
}

} // namespace trimora
