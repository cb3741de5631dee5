#include "jobs/merge_job.h"

#include "common/paths.h"
#include "common/seconds.h"
#include "jobs/cut_and_join.h"
#include "jobs/job_failure.h"
#include "jobs/job_reporter.h"
#include "jobs/output_file.h"
#include "jobs/pipeline.h"
#include "media/input_layout.h"
#include "media/job_context.h"
#include "media/keyframe_index.h"
#include "media/probe_error.h"
#include "media/probes.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <numeric>
#include <utility>

using namespace Qt::StringLiterals;

namespace trimora {

namespace {

// FFprobe spends most of a short run starting up, and a file on a network share mostly
// waiting: a few runs side by side finish a long list in a fraction of the time.
constexpr int merge_probes_at_once = 4;

QString fps_text(const std::optional<double> &fps)
{
    return fps ? format_seconds(*fps) : u"0"_s;
}

QString or_unknown(const QString &text)
{
    return text.isEmpty() ? u"unknown"_s : text;
}

// "video, audio, audio streams": the kinds in file order, which a join keeps by position.
// Cover pictures are not joined: the merged file has the first file's.
QString stream_list_text(const MediaStreams &media)
{
    QStringList types;
    for (const StreamInfo &stream : media.streams)
        if (!stream.attached_picture)
            types.append(stream.type);
    return (types.isEmpty() ? u"no"_s : types.join(u", "_s)) + u" streams"_s;
}

std::vector<const StreamInfo *> streams_of_type(const MediaStreams &media, const QString &type)
{
    std::vector<const StreamInfo *> found;
    for (const StreamInfo &stream : media.streams)
        if (stream.type == type && !stream.attached_picture)
            found.push_back(&stream);
    return found;
}

// Collects the lines of one file against the first, in the style "- name: value (First
// file: value)"; a stream other than the first video stream is named before its value.
class Differences {
public:
    Differences(QStringList &lines, const QString &file_name, bool same_container)
        : lines(lines)
        , file_name(file_name)
        , same_container(same_container)
    {
    }

    void add(const QString &value, const QString &first_value)
    {
        lines.append(u"- "_s + file_name + u": "_s + label + value + u" (First file: "_s
                     + first_value + u")"_s);
        ++added;
    }
    void compare(const QString &value, const QString &first_value, const QString &unit = {})
    {
        if (value != first_value)
            add(or_unknown(value) + unit, or_unknown(first_value) + unit);
    }
    void start_stream(const QString &stream_label)
    {
        label = stream_label;
        added = 0;
    }
    // Profiles belong to a codec: another codec's profile is no further difference.
    void compare_profile(const StreamInfo &stream, const StreamInfo &first)
    {
        if (stream.codec == first.codec)
            compare(stream.profile, first.profile, u" profile"_s);
    }
    // The time base follows from the container and from the frame or sample rate; it
    // gets a line of its own only when nothing else about the stream differs.
    void compare_time_base(const StreamInfo &stream, const StreamInfo &first)
    {
        if (same_container && added == 0)
            compare(stream.time_base, first.time_base, u" time base"_s);
    }

private:
    QStringList &lines;
    QString file_name;
    bool same_container;
    QString label;
    int added = 0;
};

QString channels_text(int channels)
{
    return QString::number(channels) + (channels == 1 ? u" channel"_s : u" channels"_s);
}

void compare_video(Differences &differences, const StreamInfo &stream, const StreamInfo &first)
{
    if (stream.width != first.width || stream.height != first.height)
        differences.add(QString::number(stream.width) + u"x"_s + QString::number(stream.height),
                        QString::number(first.width) + u"x"_s + QString::number(first.height));
    // An undefined rate counts as 0 in the comparison.
    if (std::abs(stream.fps.value_or(0.0) - first.fps.value_or(0.0)) > 0.01)
        differences.add(fps_text(stream.fps) + u"fps"_s, fps_text(first.fps) + u"fps"_s);
    differences.compare(stream.codec, first.codec);
    // One decoder configuration serves the whole joined track.
    differences.compare(stream.pixel_format, first.pixel_format, u" pixel format"_s);
    differences.compare_profile(stream, first);
    differences.compare_time_base(stream, first);
}

void compare_audio(Differences &differences, const StreamInfo &stream, const StreamInfo &first)
{
    differences.compare(stream.codec, first.codec);
    if (stream.sample_rate != first.sample_rate)
        differences.add(QString::number(stream.sample_rate) + u" Hz"_s,
                        QString::number(first.sample_rate) + u" Hz"_s);
    if (stream.channels != first.channels)
        differences.add(channels_text(stream.channels), channels_text(first.channels));
    differences.compare(stream.channel_layout, first.channel_layout, u" channel layout"_s);
    differences.compare_profile(stream, first);
    differences.compare_time_base(stream, first);
}

void compare_subtitle(Differences &differences, const StreamInfo &stream, const StreamInfo &first)
{
    differences.compare(stream.codec, first.codec);
    differences.compare_time_base(stream, first);
}

void compare_streams(Differences &differences, const MediaStreams &media, const MediaStreams &first)
{
    using Compare = void (*)(Differences &, const StreamInfo &, const StreamInfo &);
    const std::pair<QString, Compare> kinds[] = {{u"video"_s, compare_video},
                                                 {u"audio"_s, compare_audio},
                                                 {u"subtitle"_s, compare_subtitle}};
    for (const auto &[type, compare] : kinds) {
        const std::vector<const StreamInfo *> streams = streams_of_type(media, type);
        const std::vector<const StreamInfo *> first_streams = streams_of_type(first, type);
        for (size_t k = 0; k < std::min(streams.size(), first_streams.size()); ++k) {
            // The first video stream keeps the unlabelled lines the check always had.
            differences.start_stream(
                type == u"video" && k == 0 ? QString() : u"%1 stream %2: "_s.arg(type).arg(k + 1));
            compare(differences, *streams[k], *first_streams[k]);
        }
    }
}

} // namespace

QStringList merge_compatibility_lines(const std::vector<MergeFileInfo> &files)
{
    QStringList lines;
    if (files.empty())
        return lines;
    const MergeFileInfo &first = files.front();

    for (size_t i = 1; i < files.size(); ++i) {
        const MergeFileInfo &file = files[i];
        if (file.extension != first.extension)
            lines.append(u"- "_s + file.file_name + u": "_s + file.extension
                         + u" format (First file: "_s + first.extension + u" format)"_s);
    }

    const QString first_list = stream_list_text(first.media);
    for (size_t i = 1; i < files.size(); ++i) {
        const MergeFileInfo &file = files[i];
        Differences differences(lines, file.file_name, file.extension == first.extension);
        // A join pairs the streams by position, so kinds and count must match.
        differences.compare(stream_list_text(file.media), first_list);
        compare_streams(differences, file.media, first.media);
    }
    return lines;
}

QString incompatible_files_text(const QStringList &lines)
{
    return u"Cannot merge files with different specifications.\n\n"
           u"The following files have incompatible settings:\n\n"_s
           + lines.join(u'\n')
           + u"\n\nAll files must have the same format, resolution, frame rate, and video "
             u"codec.\nPlease use files with matching specifications."_s;
}

QString merge_output_path(const QString &output_folder, const QString &output_name)
{
    return join_path(output_folder, output_name);
}

QStringList broken_timing_lines(const QString &ffmpeg_output)
{
    // A clean join moves a packet or two forward (an encoder's priming, a B-frame delay);
    // a longer run means a whole stretch of one file landed on top of the one before.
    constexpr int most_packets_moved_cleanly = 4;
    // FFmpeg 5.1 names the stream in the text; later releases in the log prefix. Not
    // static: a detached job worker may still run while the program's statics go.
    const QRegularExpression moved(
        uR"(Non-monoton\w* DTS(?: in output stream (\d+:\d+))?;? previous: (-?\d+), )"
        uR"(current: -?\d+; changing to (-?\d+))"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression stream_tag(uR"(ost#(\d+:\d+))"_s);
    // The muxer's own refusal, which FFmpeg did not mend.
    const QRegularExpression refused(uR"(non monotonically increasing dts)"_s,
                                     QRegularExpression::CaseInsensitiveOption);

    struct Run {
        qint64 last_moved_to = 0;
        int length = 0;
        QString first_line;
    };
    std::map<QString, Run> runs;
    QStringList shown;
    for (const QString &raw_line : ffmpeg_output.split(u'\n')) {
        const QString line = raw_line.trimmed();
        if (refused.match(line).hasMatch()) {
            shown.append(line);
            continue;
        }
        const QRegularExpressionMatch match = moved.match(line);
        if (!match.hasMatch())
            continue;
        QString stream = match.captured(1);
        if (stream.isEmpty())
            stream = stream_tag.match(line).captured(1);
        const qint64 previous = match.captured(2).toLongLong();
        Run &run = runs[stream];
        // The run goes on while each packet lands right after the one moved before it.
        if (run.length > 0 && previous == run.last_moved_to)
            ++run.length;
        else
            run = Run{0, 1, line};
        run.last_moved_to = match.captured(3).toLongLong();
        if (run.length == most_packets_moved_cleanly + 1)
            shown.append(run.first_line);
    }
    return shown;
}

namespace {

// The joined file's length: the sum of the files' durations when all are known.
std::optional<double> expected_length(const std::vector<std::optional<double>> &durations)
{
    double total = 0;
    for (const std::optional<double> &seconds : durations) {
        if (!seconds)
            return std::nullopt;
        total += *seconds;
    }
    return total;
}

// One duration per file for the chapters, or none at all: a file whose duration is
// unknown drops them, as chapters are a bonus and the join goes on without.
std::vector<double> chapter_durations(const std::vector<std::optional<double>> &durations)
{
    std::vector<double> known;
    for (const std::optional<double> &seconds : durations) {
        if (!seconds)
            return {};
        known.push_back(*seconds);
    }
    return known;
}

// The caller's check measured the files already, or the job probes them now: each
// file's duration and, as a join takes its streams from the first file, those.
void measure_merge_files(MergeJobInputs &inputs, const Tools &tools)
{
    if (inputs.durations.size() == size_t(inputs.files.size()) && inputs.first_file)
        return;
    std::vector<MediaStreams> read;
    const std::vector<std::optional<MediaStreams>> probed = probe_merge_files(inputs.files, tools);
    for (size_t i = 0; i < probed.size(); ++i) {
        // A file FFprobe cannot read would be left out of the join, or end it early.
        if (!probed[i] || !probed[i]->video_info())
            throw JobFailure(merge_file_unreadable_text(file_name(inputs.files[qsizetype(i)])));
        read.push_back(*probed[i]);
    }
    take_merge_probes(inputs, read);
}

} // namespace

void take_merge_probes(MergeJobInputs &inputs, const std::vector<MediaStreams> &probed)
{
    inputs.durations.clear();
    inputs.timings.clear();
    inputs.first_pictures.clear();
    for (const MediaStreams &media : probed) {
        inputs.durations.push_back(media.duration_s);
        inputs.timings.push_back(media.timing);
        inputs.first_pictures.push_back(media.first_picture);
    }
    if (!probed.empty())
        inputs.first_file = probed.front();
}

namespace {

// Each file's timing, as the caller read it or measured a few files at a time, for laying
// them end to end; nothing when a file's length is unknown or its packets cannot be read,
// and the join then goes by the files' own durations.
std::optional<std::vector<PieceTiming>> measure_merge_timings(const MergeJobInputs &inputs,
                                                              const Tools &tools)
{
    const QStringList &files = inputs.files;
    const std::vector<std::optional<double>> &durations = inputs.durations;
    if (files.isEmpty() || durations.size() != size_t(files.size()))
        return std::nullopt;
    struct File {
        QString path;
        double duration_s;
        std::optional<PieceTiming> read;
    };
    std::vector<File> known;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!durations[size_t(i)])
            return std::nullopt;
        known.push_back(
            {files[i], *durations[size_t(i)],
             size_t(i) < inputs.timings.size() ? inputs.timings[size_t(i)] : std::nullopt});
    }
    // A stop request ends the runs with ToolsStopped, which the caller handles.
    const std::vector<std::optional<PieceTiming>> measured = tools.context().map_in_parallel(
        known, merge_probes_at_once, [&tools](const File &file) -> std::optional<PieceTiming> {
            if (file.read)
                return file.read;
            try {
                return probe_piece_timing(file.path, file.duration_s, tools);
            } catch (const DurationError &) {
                return std::nullopt;
            }
        });
    std::vector<PieceTiming> timings;
    for (const std::optional<PieceTiming> &timing : measured) {
        if (!timing)
            return std::nullopt;
        timings.push_back(*timing);
    }
    return timings;
}

} // namespace

bool clocks_carry_on(const std::vector<PieceTiming> &timings)
{
    // 2^33 ticks of 90 kHz.
    constexpr double wrap_s = 8589934592.0 / 90000.0;
    // Where a recording is split, packets stored side by side may be shown up to about a
    // second apart; pieces that start afresh begin where the file before began.
    constexpr double within_s = 1.0;
    for (size_t i = 1; i < timings.size(); ++i) {
        const PieceTiming &before = timings[i - 1];
        const double step =
            std::remainder(timings[i].start_s - (before.start_s + before.duration_s), wrap_s);
        if (!(step >= -std::min(within_s, before.duration_s / 2) && step <= within_s))
            return false;
    }
    return true;
}

MergeStreams merge_streams(const QString &first_path, const MediaStreams &first,
                           const QString &output_extension)
{
    MergeStreams merge;
    merge.counts = count_streams(first);
    // MPEG recordings are joined byte by byte, every stream with them.
    if (is_mpeg_stream_format(extension(first_path)))
        return merge;
    const StreamSelection selection = select_streams(first.layout, output_extension);
    for (const InputStream &stream : first.layout.streams)
        if (stream.attached_picture)
            merge.join.left_out.push_back(stream.index);
    merge.join.cover_source = first_path;
    merge.join.covers = selection.covers;
    merge.left_out = selection.left_out;
    for (int index : selection.mapped)
        if (const InputStream *stream = first.layout.stream(index);
            stream && stream->type == u"data")
            merge.left_out.push_back(*stream);
    std::sort(merge.left_out.begin(), merge.left_out.end(),
              [](const InputStream &a, const InputStream &b) { return a.index < b.index; });
    for (const InputStream &stream : merge.left_out)
        if (stream.attached_picture)
            --merge.counts.video;
    return merge;
}

QString merge_left_out_streams_text(const std::vector<InputStream> &left_out,
                                    const QString &output_extension)
{
    return u"A merge into a %1 file cannot carry these streams of the first file, so the "
           u"output has no copy of them:\n"_s.arg(output_extension.toLower())
           + stream_lines(left_out);
}

QString output_is_merge_input_text(const QString &file)
{
    return u"The output file is one of the files to merge:\n"_s + file
           + u"\n\nPlease choose another output filename or folder, so that no input is "
             u"overwritten."_s;
}

namespace {

// The kind of a file's first picture, for the codecs whose kinds are told apart.
std::optional<KeyframeKind> first_picture_kind(const std::optional<ProbedPacket> &packet,
                                               const QString &codec)
{
    if (!packet || (codec != u"h264" && codec != u"hevc"))
        return std::nullopt;
    return keyframe_kind(packet->data, codec);
}

std::optional<ProbedPacket> first_video_packet_or_none(const QString &file, const Tools &tools)
{
    try {
        return read_first_video_packet(file, tools);
    } catch (const ProbeError &) {
        return std::nullopt;
    }
}

} // namespace

std::vector<std::optional<MediaStreams>> probe_merge_files(const QStringList &files,
                                                           const Tools &tools)
{
    // Each file's streams, and beside them its first picture, whose kind the streams' codec
    // tells. A stop request ends the runs with ToolsStopped, which the caller handles.
    struct Read {
        QString file;
        bool first_picture = false;
    };
    std::vector<Read> reads;
    for (const QString &file : files) {
        reads.push_back({file, false});
        reads.push_back({file, true});
    }
    struct Probed {
        std::optional<MediaStreams> media;
        std::optional<ProbedPacket> first_picture;
    };
    const std::vector<Probed> probed = tools.context().map_in_parallel(
        reads, 2 * merge_probes_at_once, [&tools](const Read &read) -> Probed {
            if (!read.first_picture)
                return {probe_streams_and_timing(read.file, tools), std::nullopt};
            return {std::nullopt, first_video_packet_or_none(read.file, tools)};
        });
    std::vector<std::optional<MediaStreams>> media;
    for (size_t i = 0; i + 1 < probed.size(); i += 2) {
        std::optional<MediaStreams> streams = probed[i].media;
        if (streams)
            if (const InputStream *video =
                    streams->layout.stream(streams->layout.first_video_index()))
                streams->first_picture =
                    first_picture_kind(probed[i + 1].first_picture, video->codec);
        media.push_back(std::move(streams));
    }
    return media;
}

StampedProbes probe_and_stamp(const QStringList &files, const Tools &tools)
{
    std::vector<std::optional<FileStamp>> before;
    for (const QString &file : files)
        before.push_back(file_stamp(file));
    const std::vector<std::optional<MediaStreams>> probed = probe_merge_files(files, tools);
    StampedProbes kept;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const std::optional<MediaStreams> &media = probed[size_t(i)];
        const std::optional<FileStamp> &stamp = before[size_t(i)];
        if (media && media->video_info() && stamp && file_stamp(files[i]) == stamp)
            kept.insert_or_assign(files[i], StampedProbe{*stamp, *media});
    }
    return kept;
}

std::vector<std::optional<MediaStreams>>
probe_merge_files(const QStringList &files, const Tools &tools, const StampedProbes &known)
{
    std::vector<std::optional<MediaStreams>> media(size_t(files.size()));
    QStringList unknown;
    std::vector<size_t> unknown_at;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto found = known.find(files[i]);
        if (found != known.end() && file_stamp(files[i]) == found->second.stamp) {
            media[size_t(i)] = found->second.media;
        } else {
            unknown.append(files[i]);
            unknown_at.push_back(size_t(i));
        }
    }
    if (!unknown.isEmpty()) {
        std::vector<std::optional<MediaStreams>> probed = probe_merge_files(unknown, tools);
        for (size_t j = 0; j < unknown_at.size(); ++j)
            media[unknown_at[j]] = std::move(probed[j]);
    }
    return media;
}

QStringList files_starting_on_dependent_pictures(const QStringList &files,
                                                 const QString &video_codec, const Tools &tools)
{
    if (files.size() < 2 || (video_codec != u"h264" && video_codec != u"hevc"))
        return {};
    // A stop request ends the runs with ToolsStopped, which the caller handles.
    const std::vector<std::optional<KeyframeKind>> later = tools.context().map_in_parallel(
        std::vector<QString>(files.begin() + 1, files.end()), merge_probes_at_once,
        [&tools, video_codec](const QString &file) {
            return first_picture_kind(first_video_packet_or_none(file, tools), video_codec);
        });
    std::vector<std::optional<KeyframeKind>> kinds{std::nullopt};
    kinds.insert(kinds.end(), later.begin(), later.end());
    return files_starting_on_dependent_pictures(files, video_codec, kinds);
}

QStringList
files_starting_on_dependent_pictures(const QStringList &files, const QString &video_codec,
                                     const std::vector<std::optional<KeyframeKind>> &first_pictures)
{
    QStringList names;
    if (video_codec != u"h264" && video_codec != u"hevc")
        return names;
    for (qsizetype i = 1; i < files.size() && size_t(i) < first_pictures.size(); ++i)
        if (first_pictures[size_t(i)] && *first_pictures[size_t(i)] != KeyframeKind::starts_clean)
            names.append(file_name(files[i]));
    return names;
}

QString merge_file_unreadable_text(const QString &file_name)
{
    return u"Failed to get information from:\n"_s + file_name;
}

QString merge_open_gop_question(const QStringList &file_names)
{
    const QString problem =
        file_names.size() == 1
            ? u"1 file after the first, \"%1\", starts on a keyframe that depends on pictures "
              "before it (open GOP). After the join, the pictures that follow may show broken "
              "or out of order."_s.arg(file_names.front())
            : u"%1 files after the first start on keyframes that depend on pictures before "
              "them (open GOP). After the joins, the pictures that follow may show broken or "
              "out of order."_s.arg(file_names.size());
    return problem + u"\n\nContinue anyway?"_s;
}

JobOutcome run_merge_job(const MergeJobInputs &given, JobReporter &reporter, const Tools &tools)
{
    return outcome_of(tools, [&] {
        for (const QString &file : given.files)
            if (const std::optional<QString> problem = input_file_problem(file))
                throw JobFailure(*problem);
        const QString output = merge_output_path(given.output_folder, given.output_name);
        for (const QString &file : given.files)
            if (same_file(file, output))
                throw JobFailure(output_is_merge_input_text(file));
        if (const std::optional<QString> too_long =
                output_name_too_long({output}, shorter_merge_name_advice))
            throw JobFailure(*too_long);
        reporter.status(u"Merging %1 files..."_s.arg(given.files.size()), 0);
        {
            MergeJobInputs inputs = given;
            measure_merge_files(inputs, tools);
            const QString ext =
                inputs.files.isEmpty() ? QString() : extension(inputs.files.front()).toLower();
            // Files whose clocks start afresh are laid end to end by their sound and
            // pictures; one recording split into MPEG files is joined byte by byte.
            const std::optional<std::vector<PieceTiming>> timings =
                measure_merge_timings(inputs, tools);
            const bool split_recording =
                timings && is_mpeg_stream_format(ext) && clocks_carry_on(*timings);
            // A decoder goes on from one file into the next as within one stream: a file
            // that starts on a picture needing pictures before it shows broken pictures,
            // unless it goes on from where the file before was split. The first pictures
            // come with the files' probes, or are read here.
            if (inputs.first_file && !split_recording) {
                const InputLayout &layout = inputs.first_file->layout;
                const InputStream *video = layout.stream(layout.first_video_index());
                const QString video_codec = video ? video->codec : QString();
                const QStringList dependent =
                    inputs.first_pictures.size() == size_t(inputs.files.size())
                        ? files_starting_on_dependent_pictures(inputs.files, video_codec,
                                                               inputs.first_pictures)
                        : files_starting_on_dependent_pictures(inputs.files, video_codec, tools);
                if (!dependent.isEmpty()
                    && !reporter.ask_yes_no(u"Open GOP"_s, merge_open_gop_question(dependent)))
                    throw AnsweredNo();
            }
            OutputFile written(output, tools.context());
            const auto workspace =
                std::make_shared<JobWorkspace>(tools.context(), parent_folder(output));

            std::optional<MergeStreams> streams;
            if (inputs.first_file) {
                streams =
                    merge_streams(inputs.files.front(), *inputs.first_file, extension(output));
                if (!streams->left_out.empty())
                    reporter.warning(u"Warning"_s, merge_left_out_streams_text(streams->left_out,
                                                                               extension(output)));
            }

            std::optional<JoinPlacement> placement;
            if (timings && !split_recording)
                placement = place_pieces(*timings);

            std::vector<double> durations;
            if (inputs.add_chapters && (ext == u".mp4" || ext == u".mkv"))
                durations =
                    placement ? placement->chapter_lengths : chapter_durations(inputs.durations);
            double total = 0;
            for (const std::optional<double> &seconds : inputs.durations)
                total += seconds.value_or(0.0);
            JobProgress progress(reporter, total);

            JoinRequest join{inputs.files, written.path(), ext, durations};
            // The merged file is titled and dated as the first file is.
            join.metadata_source = inputs.files.front();
            if (placement)
                join.file_durations = placement->lengths;
            // The first file's pictures that its edit list hides stay hidden before 0.
            join.keep_first_file_times =
                placement && is_mov_family(ext) && timings->front().hides_pictures;
            if (streams)
                join.streams = streams->join;
            const ExpectedOutput expected{
                streams ? std::optional(streams->counts) : std::nullopt,
                placement ? std::optional(std::accumulate(placement->lengths.begin(),
                                                          placement->lengths.end(), 0.0))
                          : expected_length(inputs.durations)};
            written.check_ahead(expected, workspace->folder(), tools);
            const ToolResult joined =
                join_segments(join, *workspace, tools, progress.next_run(total));
            if (!joined.success)
                throw JobFailure(u"Failed to merge files:\n"_s
                                 + written.named_as_final(joined.error));
            if (const std::optional<QString> problem =
                    written.finish(joined.warnings, expected, tools))
                throw JobFailure(u"Failed to merge files:\n"_s + *problem);
            JobOutcome::Succeeded done;
            done.files = {output};
            done.timing_problems = broken_timing_lines(joined.warnings);
            done.workspace = workspace;
            return JobOutcome{done};
        }
    });
}

} // namespace trimora
