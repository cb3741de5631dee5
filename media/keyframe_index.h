#pragma once

#include "media/tool_runner.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace trimora {

// A keyframe of the input's first video stream, in seconds from the input's start (the
// position that players show and FFmpeg's -ss reads). A stream-copy cut can begin only
// on one of these.
struct Keyframe {
    double pts = 0;
    double dts = 0;
    bool operator==(const Keyframe &) const = default;
};

// The keyframes known near the places a job cuts, in order.
// Where a piece that ends at a given time can stop copying pictures.
struct PieceEnd {
    // The decode time of the last picture decoded among those shown before the end.
    // Pictures decoded after it are shown at or after the end.
    double last_dts = 0;
    // Where the last picture the piece keeps stops being shown (the next picture's time);
    // nothing when no picture follows in the file.
    std::optional<double> shown_until;
    bool operator==(const PieceEnd &) const = default;
};

struct KeyframeIndex {
    std::vector<Keyframe> keyframes; // sorted by pts, no two alike
    // The file's first packet, when it is a shown keyframe that a read from the start found.
    std::optional<Keyframe> first_in_file;
    std::map<double, PieceEnd> piece_ends; // per piece end

    // The last keyframe shown at or before the time; nothing when none is known there.
    std::optional<Keyframe> at_or_before(double seconds) const;
    void add(const std::vector<Keyframe> &more);
};

// One video packet as FFprobe lists it, times as printed (absolute).
struct ProbedPacket {
    std::optional<double> pts;
    std::optional<double> dts;
    bool keyframe = false;
    bool discarded = false; // hidden by the container, e.g. before an MP4 edit list's start
    QByteArray data;        // the packet's bytes, when the listing shows them
};

// The packets of FFprobe's JSON packet listing, in stored order; nothing when the text
// is not such a listing.
std::optional<std::vector<ProbedPacket>> parse_packet_listing(const QByteArray &ffprobe_json);

// The bytes of FFprobe's hex dump of packet data ("00000000: 0000 0005 0606 ...  ascii"
// lines); empty when the text is no such dump.
QByteArray parse_hex_dump(const QString &dump);

// The NAL unit types of one H.264 ("h264") or HEVC ("hevc") packet, stored with start codes
// (MPEG-TS) or with 4-byte lengths (MP4, Matroska); nothing when the bytes are neither.
std::optional<std::vector<int>> nal_unit_types(const QByteArray &packet, const QString &codec);

// What a decoder that begins on a keyframe makes of it.
enum class KeyframeKind {
    // Decodes on its own and with everything after it: an H.264 IDR picture, an HEVC IDR
    // or BLA picture; also any keyframe of other codecs, and bytes that cannot be read.
    starts_clean,
    // Decodes on its own, but pictures stored after it may refer to pictures before it
    // (open GOP): an H.264 recovery point whose picture is whole (an I picture), an HEVC
    // CRA picture. A decoder that meets one in the middle of a stream carries its picture
    // order on from the pictures before, so after a join the pictures that follow show
    // broken or out of order.
    open_gop,
    // The picture is only rebuilt over the next pictures (periodic intra refresh): an
    // H.264 recovery point that says the picture is whole only some pictures later, or
    // whose picture is no I picture; an HEVC picture that is no random access point.
    // Pictures from it until the refresh is complete show broken.
    gradual_refresh,
};

// The kind of a keyframe packet of the codec ("h264" or "hevc"), stored with start codes
// or with 4-byte lengths (see nal_unit_types).
KeyframeKind keyframe_kind(const QByteArray &keyframe_packet, const QString &codec);

// The keyframes among the packets, relative to the input's start time: shown ones only,
// a missing pts taken from the dts.
std::vector<Keyframe> keyframes_of(const std::vector<ProbedPacket> &packets, double start_time);

// Where a piece ending at `end` stops (times relative to the start time): the last picture
// decoded among those shown before the end, and where the last picture decoded up to it
// stops being shown. Nothing when the packets show no picture before the end.
std::optional<PieceEnd> piece_end_of(const std::vector<ProbedPacket> &packets, double end,
                                     double start_time);

// The largest distance between neighbouring keyframes among the packets, counting the
// stretch after the last keyframe up to the last packet; nothing without a keyframe.
std::optional<double> largest_keyframe_gap(const std::vector<ProbedPacket> &packets);

// Splits the listing of one FFprobe run over several read intervals, made in order, into
// the packets each read showed. read_ends_us: each interval's end in microseconds, as
// FFprobe reads it; a read shows no packet at or past its end, and the next one begins
// where its seek lands (its first few packets may be shown with guessed decode times a
// moment ahead of the rest). Nothing when the listing cannot be split with certainty (a
// read that showed nothing, or a seek that landed right after the read before).
std::optional<std::vector<std::vector<ProbedPacket>>>
split_read_listing(const std::vector<ProbedPacket> &packets,
                   const std::vector<qint64> &read_ends_us);

// Reads the keyframes of the first video stream around each point (seconds from the
// input's start), widening the window where none lies at or before a point, down to
// the file's start; and, from the same reads, where pieces ending at `ends` stop (see
// piece_ends). Reads packets only, never decodes; one FFprobe run reads around every
// point. Throws ProbeError.
KeyframeIndex read_keyframe_index(const QString &video_path, const std::vector<double> &points,
                                  double start_time, const Tools &tools,
                                  const std::vector<double> &ends = {});

// Adds to the index where each piece end it does not know yet lets the copy stop, from
// the packets just around it. Throws ProbeError.
void read_piece_ends(KeyframeIndex &index, const QString &video_path,
                     const std::vector<double> &ends, double start_time, const Tools &tools);

// Reads the keyframes' packets from the file (one FFprobe run for every few) and tells
// the kind of each, in the keyframes' order; nothing for a packet that cannot be found.
// Without an H.264 or HEVC codec nothing is read and every keyframe starts clean.
// Throws ProbeError.
// Keyframes whose packets are among `read_before` (read_packets_at) are told from those.
std::vector<std::optional<KeyframeKind>>
read_keyframe_kinds(const QString &video_path, const QString &codec,
                    const std::vector<Keyframe> &keyframes, double start_time, const Tools &tools,
                    const std::vector<ProbedPacket> &read_before = {});

// The first video packets, with their bytes, from where a seek to each point (seconds on
// the file's own clock) lands: in a file whose index names every keyframe, the last
// keyframe at or before it, which read_keyframe_kinds can then tell without reading it.
// A few runs side by side; a run whose listing is too long to keep whole gives nothing.
// Throws ProbeError.
std::vector<ProbedPacket> read_packets_at(const QString &video_path,
                                          const std::vector<double> &points, const Tools &tools);

// What lies around a keyframe of the gradual_refresh kind.
struct RefreshSurroundings {
    // The last keyframe before it whose kind is starts_clean, when one was found;
    // clean_is_first_in_file when that one is the file's first packet.
    std::optional<Keyframe> clean_before;
    bool clean_is_first_in_file = false;
    // The next keyframe after it, when one lies within a few seconds: an encoder
    // refreshes the whole picture once between two of its recovery points.
    std::optional<double> next_keyframe;
};

// Looks for the last keyframe before the given one that starts clean: reads the packets
// in a window before it, then in a wider one, checking the bytes of the keyframes found
// from the latest back (a bounded number of them), and at last the file's first packet.
// A few FFprobe runs. Throws ProbeError.
RefreshSurroundings read_refresh_surroundings(const QString &video_path, const QString &codec,
                                              const Keyframe &keyframe, double start_time,
                                              const Tools &tools);

// The video codec's first packet of the file in stored (decode) order: the kind of picture a
// decoder meets first, whether it is flagged a keyframe or not; nothing when the file has
// no such packet. Throws ProbeError.
std::optional<ProbedPacket> read_first_video_packet(const QString &video_path, const Tools &tools);

// The packets of the first video stream in the first `seconds` of the file. Throws
// ProbeError.
std::vector<ProbedPacket> read_leading_packets(const QString &video_path, double seconds,
                                               const Tools &tools);

} // namespace trimora
