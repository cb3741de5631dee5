#pragma once

#include "support/fake_tools.h"
#include "support/recording_reporter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace trimora::test {

// The real tool's full path, looked up afresh (some tests empty the search path).
QString real_tool(const QString &name);

// The bash line that hands a fake's arguments over to the real tool.
QString exec_real_tool_line(const QString &name);

// Runs a real tool and returns its standard output; records a test failure when it fails.
QByteArray run_real_tool(const QString &name, const QStringList &arguments);

// A chapter as FFprobe reads it back from a file, in whole milliseconds.
struct Chapter {
    qint64 start_ms = 0;
    qint64 end_ms = 0;
    QString title;
    bool operator==(const Chapter &) const = default;
};
void PrintTo(const Chapter &chapter, std::ostream *os);

// The file's video packets in stored order, with the MD5 of each packet's data.
struct VideoPacket {
    double pts_time = 0;
    bool keyframe = false;
    QString hash;
};

// What one FFprobe run tells about a file: every run costs a noticeable fraction of a
// second, so a test asks once per file.
struct MediaFacts {
    double duration = 0;
    std::vector<Chapter> chapters;
    std::vector<VideoPacket> packets;
    // The last keyframe at or before the time, or nothing.
    std::optional<VideoPacket> keyframe_at_or_before(double seconds) const;
    // The first picture shown at or after the time, or nothing: where a piece ending at
    // that time stops showing its last picture.
    std::optional<VideoPacket> picture_at_or_after(double seconds) const;
    // Where a cut that ends at the time stops (milliseconds, rounded): sound runs on to
    // where the last picture before the end stops being shown.
    qint64 cut_end_ms(double seconds) const;
};
MediaFacts probe_media(const QString &file);

// The facts of a media fixture, probed once per test program.
const MediaFacts &fixture_facts(const QString &name);

// One chapter per duration, laid end to end, as the jobs are meant to write them.
std::vector<Chapter> chapters_for(const std::vector<double> &durations);

// One chapter per piece of a joined output, pieces measured by their own files: the first
// begins with the file, every other one with its piece's first picture, the keyframe the
// output shows where the pieces before it end (the sound a piece begins or ends with
// leaves its own duration up to a sound frame off), and the last ends with the output.
std::vector<Chapter> chapters_at_pieces(const MediaFacts &output,
                                        const std::vector<double> &piece_durations);

// Success when the chapters have the expected titles and each start and end lies within
// the tolerance of the expected one: a container's own duration is rounded to its time
// scale, a piece's length measured from its packets is not.
testing::AssertionResult chapters_near(const std::vector<Chapter> &actual,
                                       const std::vector<Chapter> &expected,
                                       qint64 tolerance_ms = 2);

// The MD5 of every H.264 video packet in stored order, taken by FFmpeg without the
// parameter sets: a join repeats those in front of keyframes, all other bytes it copies.
QStringList h264_packet_hashes(const QString &file);

// The same for a media fixture, taken once per test program.
const QStringList &fixture_h264_packet_hashes(const QString &name);

// Into how many pieces the output falls when every piece is a contiguous run of one
// source's packets; nothing when some packet is found in no source.
std::optional<int> copied_piece_count(const std::vector<QStringList> &sources,
                                      const QStringList &output);

// Writes a fake tool that logs every call's arguments into a file of its own and then
// runs the given bash lines, by default a hand-over to the real tool. Writing it again
// forgets the calls logged so far.
void write_logging_tool(const FakeToolFolder &tools, const QString &name,
                        const QString &after_logging = {});

// Bash lines for write_logging_tool that run the real tool and then copy the output of
// every successful cut into the folder, so that a test can measure a job's segments.
QString keep_cut_outputs_lines(const QString &tool, const QString &folder);

// The arguments of every logged call, in call order, without the progress report options
// that the runner puts in front.
std::vector<QStringList> logged_calls(const FakeToolFolder &tools, const QString &name);

// The final path of an output that FFmpeg was told to write: jobs write under a hidden
// temporary name beside it (".trimora-XXXXXX." + the final name) and rename when done.
QString final_output_path(const QString &written_path);
// The file FFprobe's input argument reads: the argument itself, or for a check held ahead
// ("concat:file:PIPE|file:PATH") the file after its pipe.
QString probed_file(const QString &input_argument);

// A logged cut of one piece: "ffmpeg -hide_banner [-ss LEAD] -i INPUT [-ss KEYFRAME_DTS]
// [-to END] -map ... OUTPUT", read back in the input's own time (milliseconds, rounded):
// the decode time of the keyframe it starts on (nothing: from the file start) and its end
// (nothing: to the end), and the final name of its output. Calls without "-map_chapters -1"
// are not cuts.
struct LoggedCut {
    std::optional<qint64> keyframe_dts_ms;
    std::optional<qint64> end_ms;
    QString input;
    QString output_name;
    bool operator==(const LoggedCut &) const = default;
};
void PrintTo(const LoggedCut &cut, std::ostream *os);
std::vector<LoggedCut> logged_cuts(const std::vector<QStringList> &calls);

// The calls whose arguments include "concat" or an input beginning with "concat:".
std::vector<QStringList> logged_joins(const std::vector<QStringList> &calls);

// Every entry of the folder, hidden ones included.
QStringList folder_entries(const QString &folder);

// The job workspaces (".trimora-XXXXXX" folders) in the folder.
QStringList workspaces_beside(const QString &folder);

// Sets or clears the immutable attribute with chattr; false when that is not possible.
bool set_immutable(const QString &path, bool immutable);

// Points TMPDIR at a fresh folder for the life of the object, so that a test can see
// whether a job left anything in the temporary folder.
class PrivateTempFolder {
public:
    PrivateTempFolder();
    QString path() const { return dir.path(); }
    QStringList entries() const { return folder_entries(path()); }

private:
    QTemporaryDir dir;
    ScopedEnvironmentVariable variable;
};

// What every job test needs. The temporary folder is switched last, so that the other
// folders are made in the real one and the private one starts empty.
class JobTest : public ::testing::Test {
protected:
    JobTest()
    {
        reporter.watch = [this] { return temp.entries() + workspaces_beside(outputs.path()); };
    }
    QString output_file(const QString &name) const { return outputs.filePath(name); }
    // What the temporary folder held, and the job workspaces beside the outputs, when the
    // job made its last report.
    QStringList scratch_at_last_report() const
    {
        return reporter.watched.empty() ? QStringList() : reporter.watched.back();
    }

    QTemporaryDir outputs;
    FakeToolFolder tools;
    PrivateTempFolder temp;
    RecordingReporter reporter;
};

} // namespace trimora::test
