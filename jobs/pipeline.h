#pragma once

#include "common/platform.h"
#include "jobs/direct_join.h"
#include "jobs/piece_command.h"
#include "media/job_context.h"
#include "media/tool_runner.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace trimora {

// A hidden folder beside a job's output (".trimora-XXXXXX", on the output's own file
// system, never in a temporary folder that may live in memory) for the job's cut pieces,
// concat list and chapter file, held in the job context while it is in use. It is removed
// with everything in it when the workspace ends, whichever way the job ends, or when the
// context ends first; errors while removing are ignored. A marker names it, so that a
// later start removes it should this program be killed first.
class JobWorkspace {
public:
    // Made in `beside`, the output's folder. Throws JobFailure with the system's
    // description when the folder cannot be made, and ToolsStopped when the context has
    // ended.
    JobWorkspace(JobContext &context, const QString &beside);
    ~JobWorkspace();
    JobWorkspace(const JobWorkspace &) = delete;
    JobWorkspace &operator=(const JobWorkspace &) = delete;

    // An absolute path.
    const QString &folder() const { return path; }
    // "segment_" + the index with at least four digits + the extension as given.
    QString segment_path(int index, const QString &extension) const;
    QString file_path(const QString &name) const;

private:
    JobContext &context;
    QString path;
};

// One stream-copy cut of [start, end] of the input into output, replacing it.
ToolResult cut_segment(const QString &input, const QString &start, const QString &end,
                       const QString &output, const Tools &tools);

// Copies one planned piece of the input, with the selected streams, into output.
ToolResult cut_piece(const PieceCut &cut, const Tools &tools, const ProgressSink &progress = {});

// Streams a join treats apart from the joined files' own. A concat list passes a cover
// picture on as a plain video stream of one picture, so covers are left out of the
// joined files and copied from a file of their own instead.
struct JoinStreams {
    std::vector<int> left_out; // streams of the joined files (indexes in the first) not copied
    QString cover_source;
    std::vector<int> covers; // indexes in cover_source, written after the joined streams
};

// What join_segments joins, and how.
struct JoinRequest {
    QStringList files = {};
    QString output_path = {};
    QString extension = {};
    // One chapter per file for .mp4 and .mkv; none: no chapters.
    std::vector<double> chapter_durations = {};
    // Gives the joined file its global metadata (title, creation time, make and model),
    // which a concat list does not carry.
    QString metadata_source = {};
    // How long each file lasts in the concat list; none: as the files say.
    std::vector<double> file_durations = {};
    // Leaves the first file's times as they are instead of starting the output at its
    // first packet, so that pictures an MP4 edit list hides stay hidden.
    bool keep_first_file_times = false;
    JoinStreams streams = {};
};

// Joins the files in order into output_path: by the concat protocol for whole MPEG stream
// recordings (no file_durations), else by a concat list in the workspace, each file placed
// where the one before ends (as file_durations say, when given). Data streams, which a
// concat list cannot pass on, are left out there. Throws JobFailure when the concat list
// or the chapter file cannot be written or a path cannot be expressed to FFmpeg.
ToolResult join_segments(const JoinRequest &request, const JobWorkspace &workspace,
                         const Tools &tools, const ProgressSink &progress = {});

// Copies the pieces of a direct join (see DirectJoin) into request.output_path in one
// FFmpeg run, with the chapters, metadata and cover pictures the request names (its files
// and file durations are not used). The progress sink hears the seconds written as the
// bytes written at bytes_per_second. Throws JobFailure as join_segments does.
ToolResult join_directly(const DirectJoin &plan, const JoinRequest &request,
                         const JobWorkspace &workspace, const Tools &tools,
                         const ProgressSink &progress, double bytes_per_second);

// A file copied whole into output, with its metadata, and the cover pictures of
// cover_source (its stream indexes) after its streams.
struct CoverPicturesCopy {
    QString file = {};
    QString cover_source = {};
    std::vector<int> covers = {};
    QString output = {};
};
ToolResult add_cover_pictures(const CoverPicturesCopy &copy, const Tools &tools,
                              const ProgressSink &progress = {});

// Writes FFmpeg's metadata file with one chapter per duration. Throws JobFailure with
// the system's description when it cannot be written.
void create_chapter_metadata_from_durations(const std::vector<double> &durations,
                                            const QString &output_path,
                                            Platform platform = current_platform());

// The texts the two files hold, for checking them without a file system.
QByteArray chapter_metadata_text(const std::vector<double> &durations, Platform platform);
// With durations (one per path), each entry says how long its file lasts.
QByteArray concat_list_text(const QStringList &absolute_paths, Platform platform,
                            const std::vector<double> &durations = {});
QByteArray concat_list_text(const std::vector<ConcatEntry> &entries, Platform platform);

} // namespace trimora
