/*
 * Gathers facts about media files by running FFprobe and FFmpeg, works out the chapters a cut
 * should give, and compares results within a tolerance. It also writes bash scripts that take a
 * tool's place, log their arguments and run the tool; the numbered logs go from write_logging_tool
 * to logged_calls, whose result logged_cuts and logged_joins sort. The media readers go through
 * run_real_tool, which records a test failure and gives empty output when a tool fails, so they
 * carry on with empty data instead of stopping the test. Facts and packet hashes of fixtures are
 * kept in function statics for the life of the process.
 */
#include "support/media_checks.h"

#include "common/paths.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace trimora::test {

// Asks the search path first, then fixed folders that include the sbin ones, which a user's search
// path often leaves out. The result is empty when the tool is in none of them.
QString real_tool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            name, {u"/usr/local/bin"_s, u"/usr/bin"_s, u"/bin"_s, u"/usr/sbin"_s, u"/sbin"_s});
    return path;
}

// The tool's path is looked up here and fixed in the script. As the search path is asked first, a
// script of the same name already on it would be found instead. With exec the tool replaces bash,
// so its exit status and any signal are its own, and "$@" hands on arguments with spaces
// unchanged.
QString exec_real_tool_line(const QString &name)
{
    return u"exec "_s + shell_quote(real_tool(name)) + u" \"$@\""_s;
}

QByteArray run_real_tool(const QString &name, const QStringList &arguments)
{
    QProcess process;
    // With no input to read, a tool that would ask a question or listen for keys gets end of file
    // instead of waiting on the terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(real_tool(name), arguments);
    // There is no time limit: -1 waits until the tool ends. A crash and a nonzero exit code both
    // count as failure.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        ADD_FAILURE() << name.toStdString() << ' ' << arguments.join(u' ').toStdString()
                      << " failed: " << process.errorString().toStdString() << '\n'
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

void PrintTo(const Chapter &chapter, std::ostream *os)
{
    *os << '(' << chapter.start_ms << ", " << chapter.end_ms << ", \""
        << chapter.title.toStdString() << "\")";
}

namespace {

// Converts ticks to milliseconds with each chapter's own time base. With "1/90000" one tick is
// 1000 / 90000 ms, so a start of 135000 becomes 1500. An unreadable time base drops the chapters
// already read too.
std::vector<Chapter> read_chapters(const QJsonArray &array)
{
    std::vector<Chapter> chapters;
    for (const QJsonValue &value : array) {
        const QJsonObject chapter = value.toObject();
        const QStringList time_base = chapter.value(u"time_base"_s).toString().split(u'/');
        if (time_base.size() != 2) {
            ADD_FAILURE() << "unreadable chapter time base";
            return {};
        }
        const double unit_ms = time_base[0].toDouble() * 1000.0 / time_base[1].toDouble();
        const auto to_ms = [&](const QString &key) {
            return static_cast<qint64>(std::llround(chapter.value(key).toDouble() * unit_ms));
        };
        chapters.push_back({to_ms(u"start"_s), to_ms(u"end"_s),
                            chapter.value(u"tags"_s).toObject().value(u"title"_s).toString()});
    }
    return chapters;
}

std::vector<VideoPacket> read_packets(const QJsonArray &array)
{
    std::vector<VideoPacket> packets;
    for (const QJsonValue &value : array) {
        const QJsonObject packet = value.toObject();
        packets.push_back({packet.value(u"pts_time"_s).toString().toDouble(),
                           packet.value(u"flags"_s).toString().startsWith(u'K'),
                           packet.value(u"data_hash"_s).toString()});
    }
    return packets;
}

} // namespace

// Looks through all packets instead of stopping at the first later one, because they need not be
// sorted by time. With keyframes at 0, 2 and 4, the time 3.9 gives 2 and 4 gives 4; a time before
// the first keyframe gives nothing.
std::optional<VideoPacket> MediaFacts::keyframe_at_or_before(double seconds) const
{
    std::optional<VideoPacket> found;
    for (const VideoPacket &packet : packets)
        if (packet.keyframe && packet.pts_time <= seconds
            && (!found || packet.pts_time > found->pts_time))
            found = packet;
    return found;
}

std::optional<VideoPacket> MediaFacts::picture_at_or_after(double seconds) const
{
    std::optional<VideoPacket> found;
    for (const VideoPacket &packet : packets)
        if (packet.pts_time >= seconds && (!found || packet.pts_time < found->pts_time))
            found = packet;
    return found;
}

qint64 MediaFacts::cut_end_ms(double seconds) const
{
    const std::optional<VideoPacket> next = picture_at_or_after(seconds);
    return std::llround((next ? next->pts_time : seconds) * 1000);
}

MediaFacts probe_media(const QString &file)
{
    // The stream selection applies to the packets only; format and chapters are whole.
    const QJsonObject document =
        QJsonDocument::fromJson(
            run_real_tool(u"ffprobe"_s,
                          {u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s, u"-show_format"_s,
                           u"-show_chapters"_s, u"-show_packets"_s, u"-show_data_hash"_s, u"MD5"_s,
                           u"-of"_s, u"json"_s, file}))
            .object();
    // When FFprobe failed the document is empty, so the duration is 0 and both lists are empty;
    // the check below then adds a second failure that names the file.
    MediaFacts facts;
    facts.duration =
        document.value(u"format"_s).toObject().value(u"duration"_s).toString().toDouble();
    facts.chapters = read_chapters(document.value(u"chapters"_s).toArray());
    facts.packets = read_packets(document.value(u"packets"_s).toArray());
    if (facts.packets.empty())
        ADD_FAILURE() << "no video packets in " << file.toStdString();
    return facts;
}

const MediaFacts &fixture_facts(const QString &name)
{
    // A std::map keeps its elements in place when others are added, so a returned reference stays
    // valid through later calls. An empty result of a failed probe is kept as well and not tried
    // again.
    static std::map<QString, MediaFacts> probed;
    const auto known = probed.find(name);
    if (known != probed.end())
        return known->second;
    return probed.emplace(name, probe_media(media_fixture(name))).first->second;
}

// Lays chapters end to end from 0. The running position stays unrounded and only the stored times
// are cut down to whole milliseconds, so each chapter starts exactly where the one before ends:
// {1.5, 2.0006} gives 0 to 1500 and 1500 to 3500, titled "Chapter 01" and "Chapter 02".
std::vector<Chapter> chapters_for(const std::vector<double> &durations)
{
    std::vector<Chapter> chapters;
    double position = 0.0;
    for (size_t i = 0; i < durations.size(); ++i) {
        const double end = position + durations[i];
        chapters.push_back({static_cast<qint64>(std::trunc(position * 1000.0)),
                            static_cast<qint64>(std::trunc(end * 1000.0)),
                            u"Chapter %1"_s.arg(i + 1, 2, 10, QLatin1Char('0'))});
        position = end;
    }
    return chapters;
}

// Moves each planned joint to the keyframe the output really has there. For pieces of 2 s and 3 s,
// a keyframe at 2.03 and an output of 5.1 s, the starts are 0 and 2.03 and the lengths 2.03 and
// 3.07. The last piece's duration is not used, as the last chapter runs to the end of the output.
std::vector<Chapter> chapters_at_pieces(const MediaFacts &output,
                                        const std::vector<double> &piece_durations)
{
    // Lets a keyframe lie slightly after the summed durations. Without it, the search from 2.0
    // would miss one at 2.03 and fall back to a keyframe inside the piece before.
    constexpr double sound_frame_s = 0.05;
    std::vector<double> starts{0.0};
    double position = 0.0;
    for (size_t i = 0; i + 1 < piece_durations.size(); ++i) {
        // Adds up planned durations, not the keyframes found, so one joint's shift is not carried
        // into the next search.
        position += piece_durations[i];
        const std::optional<VideoPacket> keyframe =
            output.keyframe_at_or_before(position + sound_frame_s);
        starts.push_back(keyframe ? keyframe->pts_time : position);
    }
    std::vector<double> lengths;
    for (size_t i = 0; i < starts.size(); ++i)
        lengths.push_back((i + 1 < starts.size() ? starts[i + 1] : output.duration) - starts[i]);
    return chapters_for(lengths);
}

testing::AssertionResult chapters_near(const std::vector<Chapter> &actual,
                                       const std::vector<Chapter> &expected, qint64 tolerance_ms)
{
    const auto text = [](const std::vector<Chapter> &chapters) {
        QStringList parts;
        for (const Chapter &chapter : chapters)
            parts << u"(%1, %2, %3)"_s.arg(chapter.start_ms).arg(chapter.end_ms).arg(chapter.title);
        return parts.join(u", "_s).toStdString();
    };
    // Comparing sizes first keeps the indexing below within both lists. Titles must match exactly,
    // and a difference equal to the tolerance still passes.
    bool near = actual.size() == expected.size();
    for (size_t i = 0; near && i < actual.size(); ++i)
        near = actual[i].title == expected[i].title
               && std::abs(actual[i].start_ms - expected[i].start_ms) <= tolerance_ms
               && std::abs(actual[i].end_ms - expected[i].end_ms) <= tolerance_ms;
    if (near)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "chapters { " << text(actual) << " } are not within "
                                       << tolerance_ms << " ms of { " << text(expected) << " }";
}

// Hashes the packets without decoding them. The filter takes out H.264 parameter sets (NAL unit
// types 7 and 8), so a packet that differs from its source only by repeated parameter sets gets
// the same hash. In framemd5 output, lines starting with # are headers and the hash is the last
// comma-separated column.
QStringList h264_packet_hashes(const QString &file)
{
    const QByteArray lines = run_real_tool(
        u"ffmpeg"_s,
        {u"-v"_s, u"error"_s, u"-i"_s, file, u"-map"_s, u"0:v:0"_s, u"-c"_s, u"copy"_s, u"-bsf:v"_s,
         u"filter_units=remove_types=7|8"_s, u"-f"_s, u"framemd5"_s, u"-"_s});
    QStringList hashes;
    for (const QByteArray &line : lines.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes.append(QString::fromLatin1(line.mid(line.lastIndexOf(',') + 1).trimmed()));
    if (hashes.isEmpty())
        ADD_FAILURE() << "no video packets in " << file.toStdString();
    return hashes;
}

const QStringList &fixture_h264_packet_hashes(const QString &name)
{
    static std::map<QString, QStringList> hashed;
    const auto known = hashed.find(name);
    if (known != hashed.end())
        return known->second;
    return hashed.emplace(name, h264_packet_hashes(media_fixture(name))).first->second;
}

// Counts the fewest unbroken source runs that make up the output. With the source A B C D E, the
// output A B D E gives 2. Pieces that happen to follow each other in a source count as one, and an
// empty output gives 0.
std::optional<int> copied_piece_count(const std::vector<QStringList> &sources,
                                      const QStringList &output)
{
    int pieces = 0;
    qsizetype next = 0;
    while (next < output.size()) {
        // Of all places where the piece could come from, the one that explains the most.
        qsizetype longest = 0;
        for (const QStringList &source : sources)
            for (qsizetype start = 0; start < source.size(); ++start) {
                qsizetype length = 0;
                while (next + length < output.size() && start + length < source.size()
                       && source[start + length] == output[next + length])
                    ++length;
                longest = std::max(longest, length);
            }
        // A packet found in no source ends the count; going on would also loop forever, since next
        // would not move.
        if (longest == 0)
            return std::nullopt;
        next += longest;
        ++pieces;
    }
    return pieces;
}

QString keep_cut_outputs_lines(const QString &tool, const QString &folder)
{
    // The tool runs without exec so that the script can go on afterwards and copy the last
    // argument, the output file, into the folder. Only successful calls with "-map_chapters -1"
    // are copied, the same mark logged_cuts looks for. A failed copy makes the call fail;
    // otherwise the tool's own status is passed on.
    return shell_quote(real_tool(tool))
           + u" \"$@\"\nstatus=$?\n"
             u"if [[ $status == 0 && \" $* \" == *\" -map_chapters -1 \"* ]]; then "_s
           + shell_quote(real_tool(u"cp"_s)) + u" -- \"${@: -1}\" "_s + shell_quote(folder)
           + u" || exit 1; fi\nexit $status"_s;
}

void write_logging_tool(const FakeToolFolder &tools, const QString &name,
                        const QString &after_logging)
{
    const QString log = tools.file(name + u"-calls"_s);
    // Old logs have to go, as new runs would take the numbers after them and logged_calls would
    // return both.
    QDir(log).removeRecursively();
    QDir().mkpath(log);
    // The arguments are written before the tool starts, so failed calls are logged too. Text given
    // as after_logging replaces the call of the real tool and can still use "$@", $log and $n.
    tools.write_tool(name,
                     u"log="_s + shell_quote(log)
                         + u"\nn=0\n"
                           // noclobber creates the file only when it is not there yet, so
                           // that runs side by side take a number each.
                           u"while ! (set -C; : > \"$log/$n.args\") 2> /dev/null; do n=$((n + 1)); done\n"
                           u"printf '%s\\0' \"$@\" > \"$log/$n.args\"\n"_s
                         + (after_logging.isEmpty() ? exec_real_tool_line(name) : after_logging));
}

std::vector<QStringList> logged_calls(const FakeToolFolder &tools, const QString &name)
{
    std::vector<QStringList> calls;
    const QDir log(tools.file(name + u"-calls"_s));
    // Numbers are taken from 0 without gaps, so the first missing file ends the list. The order is
    // that in which runs took their numbers, not that in which they ended.
    for (int n = 0; QFileInfo::exists(log.filePath(u"%1.args"_s.arg(n))); ++n) {
        QStringList call = read_recorded_arguments(log.filePath(u"%1.args"_s.arg(n)));
        // The runner's progress report belongs to the run, not to the job's command.
        if (call.mid(0, 3) == QStringList{u"-progress"_s, u"pipe:1"_s, u"-nostats"_s})
            call.remove(0, 3);
        calls.push_back(call);
    }
    return calls;
}

void PrintTo(const LoggedCut &cut, std::ostream *os)
{
    const auto shown = [](std::optional<qint64> ms) {
        return ms ? std::to_string(*ms) + " ms" : std::string("-");
    };
    *os << "{from " << shown(cut.keyframe_dts_ms) << " to " << shown(cut.end_ms) << " of "
        << cut.input.toStdString() << " -> " << cut.output_name.toStdString() << '}';
}

// Takes the temporary prefix off the name and keeps the folder: "/v/.trimora-Ab12Cd.film.mp4"
// becomes "/v/film.mp4". Other paths come back unchanged.
QString final_output_path(const QString &written_path)
{
    const QString name = file_name(written_path);
    static const QRegularExpression temporary(u"^\\.trimora-[A-Za-z0-9]{6}\\."_s);
    const QRegularExpressionMatch match = temporary.match(name);
    if (!match.hasMatch())
        return written_path;
    return written_path.left(written_path.size() - name.size()) + name.mid(match.capturedLength());
}

// For an input that joins two files through FFmpeg's concat protocol, gives the second:
// "concat:file:/w/a|file:/v/film.mp4" becomes "/v/film.mp4".
QString probed_file(const QString &input_argument)
{
    static const QRegularExpression held(u"^concat:file:[^|]*\\|file:(.*)$"_s);
    const QRegularExpressionMatch match = held.match(input_argument);
    return match.hasMatch() ? match.captured(1) : input_argument;
}

std::vector<LoggedCut> logged_cuts(const std::vector<QStringList> &calls)
{
    std::vector<LoggedCut> cuts;
    for (const QStringList &call : calls) {
        const qsizetype chapters = call.indexOf(u"-map_chapters"_s);
        if (chapters < 0 || call.value(chapters + 1) != u"-1")
            continue;
        const qsizetype input = call.indexOf(u"-i"_s);
        const qsizetype lead = call.indexOf(u"-ss"_s);
        // Only an -ss before -i seeks in the input; one after it belongs to the output and is left
        // out here.
        const double sought = lead >= 0 && lead < input ? call.value(lead + 1).toDouble() : 0.0;
        const auto after_input = [&](const QString &option) -> std::optional<qint64> {
            const qsizetype at = call.indexOf(option, input);
            if (at < 0)
                return std::nullopt;
            // The time after -to counts from the point sought to, so the two are added: -ss 10
            // with -to 4.5 ends at 14500 ms.
            return std::llround((sought + call.value(at + 1).toDouble()) * 1000);
        };
        // The piece's clock starts 2 ms before its keyframe is decoded: the offset that
        // moves the point sought to there tells where the keyframe is.
        std::optional<qint64> keyframe;
        // With -ss 10 and an offset of 0.48 this gives 9520 + 2 = 9522 ms. A call without the
        // option leaves the keyframe unset.
        if (const qsizetype offset = call.indexOf(u"-output_ts_offset"_s); offset >= 0)
            keyframe = std::llround((sought - call.value(offset + 1).toDouble()) * 1000) + 2;
        cuts.push_back({keyframe, after_input(u"-to"_s), call.value(input + 1),
                        file_name(final_output_path(call.last()))});
    }
    return cuts;
}

// Recognises both ways FFmpeg joins files: "concat" as an argument of its own, and an address
// beginning with "concat:". A cut that reads such an address is therefore listed here as well as
// in logged_cuts.
std::vector<QStringList> logged_joins(const std::vector<QStringList> &calls)
{
    std::vector<QStringList> joins;
    for (const QStringList &call : calls)
        if (call.contains(u"concat"_s)
            || std::any_of(call.begin(), call.end(),
                           [](const QString &argument) { return argument.startsWith(u"concat:"); }))
            joins.push_back(call);
    return joins;
}

// Includes hidden and system entries, so that dot files and broken links left behind show up in a
// comparison.
QStringList folder_entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

QStringList workspaces_beside(const QString &folder)
{
    // The end anchor matters: temporary outputs carry a dot and the final name after the six
    // characters and must not count as workspaces.
    static const QRegularExpression name(u"^\\.trimora-[A-Za-z0-9]{6}$"_s);
    return QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).filter(name);
}

// Returns false without recording a failure when chattr is absent or refused, so the caller
// decides what that means. An immutable file cannot be deleted, so the flag has to be taken off
// before its folder is removed.
bool set_immutable(const QString &path, bool immutable)
{
    const QString chattr = real_tool(u"chattr"_s);
    if (chattr.isEmpty())
        return false;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(chattr, {immutable ? u"+i"_s : u"-i"_s, path});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// The variable takes its value from dir, so dir has to be constructed first. Programs started
// afterwards inherit TMPDIR and put their temporary files there too.
PrivateTempFolder::PrivateTempFolder()
    : variable("TMPDIR", dir.path())
{
    if (!dir.isValid())
        ADD_FAILURE() << "cannot create a temporary folder: " << dir.errorString().toStdString();
}

} // namespace trimora::test
