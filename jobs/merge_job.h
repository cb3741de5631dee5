#pragma once

#include "common/paths.h"
#include "jobs/job_outcome.h"
#include "jobs/output_file.h"
#include "jobs/pipeline.h"
#include "media/stream_probe.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace trimora {

class JobReporter;

// What the compatibility check knows of one listed file.
struct MergeFileInfo {
    QString file_name;
    MediaStreams media;
    QString extension; // lower case
};

// The difference lines of each file against the first: all format lines first, then
// file by file its stream list, its first video stream's resolution, frame rate and
// codec, and every other property of its streams that a join by stream copy cannot
// change midway. Empty when the files can be joined.
QStringList merge_compatibility_lines(const std::vector<MergeFileInfo> &files);

// The text of the "Error: Incompatible Files" box for those lines.
QString incompatible_files_text(const QStringList &lines);

struct MergeJobInputs {
    QStringList files;
    QString output_folder;
    QString output_name; // trimmed
    bool add_chapters = true;
    // Each file's duration when the caller has measured it already (empty entry: could
    // not be measured); unless both these and the streams below are given, the job
    // probes the files itself.
    std::vector<std::optional<double>> durations;
    // The first file's streams, which the joined file takes, when the caller has probed
    // them.
    std::optional<MediaStreams> first_file = std::nullopt;
    // Each file's timing where the caller's probe read it (MediaStreams::timing); the job
    // reads the others. Used only with the durations.
    std::vector<std::optional<PieceTiming>> timings = {};
    // Each file's first picture as the caller's probe read it (MediaStreams::first_picture),
    // one entry per file when it was read; otherwise the job reads them.
    std::vector<std::optional<KeyframeKind>> first_pictures = {};
};

// Takes what the files' probes (probe_merge_files, every file read) tell the job: each
// file's duration, timing and first picture, and the first file's streams.
void take_merge_probes(MergeJobInputs &inputs, const std::vector<MediaStreams> &probed);

// What a merge does with the first file's streams beyond joining them: a join pairs every
// file's streams with the first file's, copies none of their cover pictures (the first
// file's are added where the output holds them) and cannot carry data streams, though a
// MOV or MP4 timecode track is written anew from the first file's timecode.
struct MergeStreams {
    JoinStreams join;
    std::vector<InputStream> left_out; // streams the merged file has no copy of
    StreamCounts counts;               // what the merged file shows
};
MergeStreams merge_streams(const QString &first_path, const MediaStreams &first,
                           const QString &output_extension);

// The text of the warning that names the streams a merge leaves out.
QString merge_left_out_streams_text(const std::vector<InputStream> &left_out,
                                    const QString &output_extension);

// The output folder joined with the name; a name that is itself absolute stands alone.
QString merge_output_path(const QString &output_folder, const QString &output_name);

// From a join's FFmpeg output, the lines showing that timestamps ran backwards by more
// than the few packets a clean join moves (an encoder's priming, a B-frame delay).
// Empty when the timing held.
QStringList broken_timing_lines(const QString &ffmpeg_output);

// The refusal of an output that is one of the files to merge.
QString output_is_merge_input_text(const QString &file);

// Every file's streams and duration, as the compatibility check and the chapters need
// them, where one run reads it the timing the join needs (probe_streams_and_timing), and
// the kind of its first picture, read beside them; a few files at a time. An entry is
// empty where the probe failed.
// Throws ToolsStopped when the tools are asked to stop.
std::vector<std::optional<MediaStreams>> probe_merge_files(const QStringList &files,
                                                           const Tools &tools);

// A file's probe (probe_merge_files) with the file's stamp when it was taken.
struct StampedProbe {
    FileStamp stamp;
    MediaStreams media;
};
using StampedProbes = std::map<QString, StampedProbe>;

// The files probed as probe_merge_files does, each that could be read as a video kept with
// its stamp, taken before its probe and found again after it (a file that changed
// meanwhile is left out): what a merge list learns of its files as they are added.
// Throws ToolsStopped when the tools are asked to stop.
StampedProbes probe_and_stamp(const QStringList &files, const Tools &tools);

// probe_merge_files, where each file whose stamp is still that of its probe in `known`
// takes that probe instead of a run.
std::vector<std::optional<MediaStreams>>
probe_merge_files(const QStringList &files, const Tools &tools, const StampedProbes &known);

// The files (by name) after the first whose first video picture, in the order pictures
// are stored, depends on pictures before it: an HEVC CRA picture, an H.264 picture that is
// no IDR. Read with one FFprobe run per file, a few side by side; a file that cannot be
// read is not among them. Only H.264 and HEVC (the first file's codec) are read. Throws
// ToolsStopped when the tools are asked to stop.
QStringList files_starting_on_dependent_pictures(const QStringList &files,
                                                 const QString &video_codec, const Tools &tools);
// The same from the kinds of their first pictures as read beforehand (one per file, empty
// where not read).
QStringList files_starting_on_dependent_pictures(
    const QStringList &files, const QString &video_codec,
    const std::vector<std::optional<KeyframeKind>> &first_pictures);

// The refusal of a file that FFprobe cannot read as a video.
QString merge_file_unreadable_text(const QString &file_name);

// The question asked before a merge of files after the first that start on such pictures.
QString merge_open_gop_question(const QStringList &file_names);

// Whether each file's clock carries on from where the file before ends, to within a
// second (across the wrap of MPEG's 33-bit timestamps too) and past the first half of
// the file before: one recording split into files, which only a join byte by byte puts
// back together. Files whose clocks start afresh (cut pieces) are laid end to end
// instead.
bool clocks_carry_on(const std::vector<PieceTiming> &timings);

// Joins the files whole, in order, into output_folder/output_name. Refuses, before
// anything runs, an output that is one of the files; asks, before anything is written,
// whether to go on when files after the first start on pictures that depend on pictures
// before them (see files_starting_on_dependent_pictures), and stops on No. Returns how it
// ended.
JobOutcome run_merge_job(const MergeJobInputs &inputs, JobReporter &reporter, const Tools &tools);

} // namespace trimora
