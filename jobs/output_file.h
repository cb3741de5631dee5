#pragma once

#include "media/job_context.h"
#include "media/tool_runner.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace trimora {

class HeldProbe;
struct InputLayout;
struct MediaStreams;
struct StreamSelection;

// How many streams of each kind a file holds; data and attachments are not counted,
// since joins leave data streams out. A cover picture counts as video, as FFprobe reads
// it back.
struct StreamCounts {
    int video = 0;
    int audio = 0;
    int subtitle = 0;
    bool operator==(const StreamCounts &) const = default;
};
// What an output of the selected streams shows: those mapped and the cover pictures.
StreamCounts count_streams(const InputLayout &layout, const StreamSelection &selection);
StreamCounts count_streams(const MediaStreams &media);

// What a finished output must show to count as written: its streams and its length
// (each left unchecked when unknown).
struct ExpectedOutput {
    std::optional<StreamCounts> streams;
    std::optional<double> duration_s;
    bool operator==(const ExpectedOutput &) const = default;
};

// How much shorter than expected an output may be.
inline constexpr double output_duration_tolerance_s = 1.0;

// The lines of FFmpeg's output that say the output was not written whole (a full disk,
// a failed trailer, a packet the muxer refused), trimmed, each once, in order. FFmpeg
// can print these and still end with status 0.
QStringList output_failure_lines(const QString &ffmpeg_output);

// What is wrong with a written output as FFprobe read it (nothing: it could not be
// read): other stream counts, or a length more than the tolerance short of the
// expected one. Nothing when it is as expected.
std::optional<QString> output_problem(const std::optional<MediaStreams> &probed,
                                      const ExpectedOutput &expected);

// The first of the outputs that is the same file on disk as the input, if any.
std::optional<QString> output_onto_input(const QStringList &outputs, const QString &input);

// The refusal of an output that is the input: FFmpeg would empty the input before
// reading it.
QString output_is_input_text(const QString &output);

// The refusal of the first output whose name is longer than its folder's file system
// takes, ending with the advice; nothing when every name fits.
std::optional<QString> output_name_too_long(const QStringList &outputs, const QString &advice,
                                            Platform platform = current_platform());

// The advice for outputs named after their input, and for a merge's typed name.
inline const QString shorter_input_name_advice =
    QStringLiteral("Please give the input file a shorter name.");
inline const QString shorter_merge_name_advice =
    QStringLiteral("Please choose a shorter output filename.");

// An output written under a hidden, unique name beside its final name, so that nothing
// reaches the final name (or replaces a file there) until the output is known to be
// whole. The temporary file is held in the job context while it is written, and goes
// whichever way the job ends, or when the context ends first.
class OutputFile {
public:
    // Reserves the temporary name by creating an empty file there. Throws JobFailure
    // when the folder does not allow it, and ToolsStopped when the context has ended.
    OutputFile(const QString &final_path, JobContext &context);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Where FFmpeg writes. The name keeps the final extension last, so FFmpeg picks the
    // same muxer.
    const QString &path() const { return temporary_path; }
    // FFmpeg's text with the temporary path put back to the final one, which is what
    // the user knows.
    QString named_as_final(const QString &ffmpeg_text) const;

    // Before FFmpeg writes: starts the check's FFprobe run now, held until the file is
    // written (HeldProbe, with its pipe in folder: the job's workspace), so that its start
    // overlaps the writing. The check of the same expectation then takes what it reads;
    // where nothing could be started, or it read nothing usable, the check probes as
    // usual. What the check finds is the same either way.
    void check_ahead(const ExpectedOutput &expected, const QString &folder, const Tools &tools);

    // After FFmpeg ended with status 0: checks its output text and probes the written
    // file (one FFprobe run), then renames it over the final name. Returns what is
    // wrong instead when it is not whole; the final name is then untouched.
    std::optional<QString> finish(const QString &ffmpeg_output, const ExpectedOutput &expected,
                                  const Tools &tools);
    // The two steps of finish: what is wrong with the written file, and its move to the
    // final name (what went wrong there, if anything).
    std::optional<QString> check(const QString &ffmpeg_output, const ExpectedOutput &expected,
                                 const Tools &tools);
    std::optional<QString> keep();

private:
    JobContext &context;
    QString final_path;
    QString temporary_path;
    QString marker; // names the temporary file for a later start; "" when not written
    bool renamed = false;
    // The check started ahead, and what it is to find.
    std::unique_ptr<HeldProbe> held;
    ExpectedOutput held_for;
};

} // namespace trimora
