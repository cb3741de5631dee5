#pragma once

#include "media/tool_runner.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace trimora {

// One stream of an input as a cut must treat it.
struct InputStream {
    int index = 0;
    QString type;  // FFprobe's codec_type: "video", "audio", "subtitle", "data", "attachment"
    QString codec; // codec_name, or "" when FFprobe gives none
    bool attached_picture = false;
    QString time_base;          // e.g. "1/48000"
    int sample_rate = 0;        // audio only, 0 when unknown
    bool default_track = false; // the track a player picks of its kind
    bool operator==(const InputStream &) const = default;
};

// What a cut needs to know of its input besides its keyframes.
struct InputLayout {
    double start_time = 0; // where the input's own clock starts; cut positions count from here
    std::vector<InputStream> streams;
    QString timecode;   // the first timecode tag of the file or a stream, "" when none
    QString video_rate; // the first video stream's r_frame_rate, e.g. "25/1"
    bool has_video() const;
    // The first video stream that is not a cover picture, -1 without one.
    int first_video_index() const;
    // The sound track a player plays: the default one, else the first; -1 without sound.
    int played_sound_index() const;
    const InputStream *stream(int index) const;
};

// The layout from FFprobe's JSON (format and streams); nothing when the text is not such
// a description.
std::optional<InputLayout> parse_input_layout(const QByteArray &ffprobe_json);

// Where the packets of one stream of a piece begin (the earliest time shown) and end
// (the latest time plus its duration), in seconds from the piece's start.
struct StreamSpan {
    int stream_index = 0;
    double begin_s = 0;
    double end_s = 0;
    bool operator==(const StreamSpan &) const = default;
};

// Where a cut piece's clock starts, how long it is, and how long after its start its
// first picture shows.
struct PieceTiming {
    double start_s = 0; // on the piece's own clock
    double duration_s = 0;
    double picture_lead_s = 0;
    bool hides_pictures = false; // some of its pictures are hidden by the container
    // Its pictures and its sound, one span per video stream (no cover picture) and for
    // the sound track a player plays (the default one, else the first), in order of the
    // streams.
    std::vector<StreamSpan> spans;
};

// The timing from FFprobe's JSON of the piece's format, streams and packets: from its
// start to the end of the packet that ends last, over every stream. The start is the
// format's start time, from which FFmpeg's concat demuxer counts a file's times, or
// without one the earliest packet. Without packets, the format's duration. Packets the
// container hides count for nothing. Throws DurationError without either.
PieceTiming parse_piece_timing(const QByteArray &ffprobe_json);

// What FFprobe shows of a piece for parse_piece_timing, and the reads of its packets
// (options before the file) that a piece about planned_length_s long needs: its first
// and its last seconds.
QString piece_timing_entries();
QStringList piece_timing_reads(double planned_length_s);

// One FFprobe run over the packets at the piece's start and its end (the piece is about
// planned_length_s long). The format's own duration is not used where packets are known:
// an MPEG-TS estimate leaves out the length of the last packets. Throws DurationError.
PieceTiming probe_piece_timing(const QString &piece_path, double planned_length_s,
                               const Tools &tools);

// One FFprobe run. Throws ProbeError.
InputLayout probe_input_layout(const QString &video_path, const Tools &tools);

// The pure half of last_packet_end: the latest end (pts + duration) among the packets
// of FFprobe's CSV lines "pts_time,duration_time,flags", hidden ones left out; nothing
// without a packet that has a time.
std::optional<double> parse_last_packet_end(const QString &ffprobe_csv);

// Where the file's last packet ends (seconds, on the file's own clock), read from
// `from` (seconds on that clock) on: one FFprobe run. Nothing when no packet shows
// there or the run fails.
std::optional<double> last_packet_end(const QString &path, double from, const Tools &tools);

// One packet of any stream as FFprobe lists it, times as printed (on the file's own clock).
struct ListedPacket {
    int stream_index = -1;
    std::optional<double> pts;
    std::optional<double> dts;
    std::optional<double> duration;
    bool discarded = false; // hidden by the container, e.g. before an MP4 edit list's start
};

// The packets of FFprobe's CSV listing of every stream (-of csv=p=0, the entries
// stream_index, pts_time, dts_time, duration_time and flags); nothing when the text is no
// such listing (one with lines left out, too).
std::optional<std::vector<ListedPacket>> parse_stream_packet_listing(const QByteArray &ffprobe_csv);

// A stretch of the file to read, in seconds on its own clock; no start: from the file's
// start, no end: to its end.
struct PacketRead {
    std::optional<double> from;
    std::optional<double> to;
    bool operator==(const PacketRead &) const = default;
};

// The packets of every stream in the reads, in one FFprobe run (a read shows no packet
// at or past its end, and begins where its seek lands: at or before its start). Nothing
// when the listing is too long to keep whole. Throws ProbeError.
std::optional<std::vector<ListedPacket>>
list_stream_packets(const QString &path, const std::vector<PacketRead> &reads, const Tools &tools);

// Packets of reads listed together, and of each of some reads apart, in the order read.
struct PacketsApart {
    std::vector<ListedPacket> first;    // of the first read together, when it is from the start
    std::vector<ListedPacket> together; // of the other reads together
    std::vector<std::vector<ListedPacket>> apart;
};

inline constexpr size_t least_marker_packets = 16;
// How many packets the marker of list_stream_packets_apart holds for a file of that many
// streams (0: not known).
size_t marker_packets(size_t streams);
// The packets of the reads `together` and of each read `apart`, from one FFprobe run:
// before each read apart, and before those together, the run lists the first `streams` +
// 1 packets after a seek to the file's start (the marker, least_marker_packets at least),
// which tell the reads apart. A read from the file's start may only be the first
// together; it is listed first, with the marker twice after it. `streams`: how many the
// file has (0: not known, which the least marker covers for files of fewer streams than
// it has packets). Nothing when the listing is too long to keep whole, or cannot be told
// apart so (another read without a start, a read apart that shows no packet or lands on
// the file's start). Throws ProbeError.
std::optional<PacketsApart> list_stream_packets_apart(const QString &path,
                                                      const std::vector<PacketRead> &together,
                                                      const std::vector<PacketRead> &apart,
                                                      size_t streams, const Tools &tools);

// The pure half of list_stream_packets_apart: the listing split at its markers of
// `marker_packets` packets into `apart` reads and the rest; nothing when it does not split
// so.
std::optional<PacketsApart> split_marked_listing(const std::vector<ListedPacket> &listed,
                                                 size_t apart, bool first_from_start,
                                                 size_t marker_packets);

// An input as a job first measures it: its layout and the container's duration.
struct MeasuredInput {
    InputLayout layout;
    double duration_s = 0;
};

// The layout and the duration from one FFprobe run. Throws DurationError as
// get_video_duration does when the run fails or shows no duration; then ProbeError when
// the streams cannot be read.
MeasuredInput measure_input_file(const QString &video_path, const Tools &tools);

} // namespace trimora
