#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace trimora::test {

// Files as real encoders write them, each picture stamped with its source frame number
// (a row of black and white blocks at the top, which survives lossy coding without any
// font) over a moving picture, and audio that clicks at every whole second of source
// time, so that any output can be mapped back to the source and its A/V offset measured.

// The frame rate of the stamped fixtures, unless a kind says otherwise.
inline constexpr double stamped_fps = 25.0;

// The names of the stamped fixture kinds, in the order of the table.
QStringList stamped_kinds();

// The encoders a kind needs that the local FFmpeg does not have; empty when it can be made.
QStringList missing_encoders(const QString &kind);

// The fixture's path in the shared cache, made with the real ffmpeg on first use; records a
// test failure when it cannot be made.
QString stamped_fixture(const QString &kind);

// A chapter as FFprobe reads it back, in seconds.
struct ChapterMark {
    double start = 0;
    double end = 0;
    QString title;
};

// One stream as FFprobe lists it.
struct StreamFacts {
    QString type; // "video", "audio", "subtitle", "attachment", "data"
    QString codec;
    QMap<QString, QString> tags;
    // The display matrix's turn in degrees, when the stream has one.
    std::optional<int> rotation;
    bool cover_picture = false; // an attached picture
};

// What one FFprobe run tells about a file's container.
struct FileFacts {
    double start_time = 0;
    double duration = 0;
    int width = 0;
    std::vector<StreamFacts> streams;
    std::vector<ChapterMark> chapters;
    QMap<QString, QString> tags;
    // The streams as "type:codec", in file order; a cover picture as "type:codec:cover".
    QStringList stream_list() const;
};
FileFacts probe_file(const QString &file);

// The times of the first video stream's keyframe packets (FFprobe's K flag), relative to the
// file's start time as a player shows it, sorted; hidden packets of an edit list included.
std::vector<double> keyframe_times(const QString &file, double start_time);

// One picture as shown: its stamped source frame number (-1 when the stamp cannot be read,
// a broken picture) and its time relative to the file's start.
struct StampedFrame {
    int source_frame = -1;
    double time = 0;
};

// Every picture of the first video stream in display order, and the onsets of the clicks in
// the first audio stream on the same time line (none without audio).
struct StampedReading {
    std::vector<StampedFrame> frames;
    std::vector<double> clicks;
    bool has_audio = false;
};
// How a check decodes a file: as players do, or showing every picture the decoder makes,
// even those it would hold back as broken (FFmpeg's -flags2 +showall), so that a picture
// that is only rebuilt over the next pictures shows as broken instead of missing.
enum class Decoding { as_players_do, every_picture };

StampedReading read_stamped_media(const QString &file, const FileFacts &facts,
                                  Decoding decoding = Decoding::as_players_do);

// What the tests know of a stamped fixture. Its keyframes and reading are kept in the cache
// beside it: ctest runs every test in a process of its own, and decoding the source again
// for each would double the cost of a table.
struct StampedSource {
    QString path;
    FileFacts file;
    std::vector<double> keyframes;
    StampedReading reading;
    // Pictures per second of the source before any cut: stamp N was made at N / rate s.
    double rate = stamped_fps;
};
StampedSource stamped_source(const QString &kind);

// The lines FFmpeg prints at level "error" while decoding the file's default streams.
QStringList decode_error_lines(const QString &file, Decoding decoding = Decoding::as_players_do);

// The times of the first video stream's pictures that decode as I pictures, relative to
// the file's start time, in display order: where a cut can begin without any picture
// from before.
std::vector<double> intra_picture_times(const QString &file, double start_time);

} // namespace trimora::test
