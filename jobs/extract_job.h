#pragma once

#include "media/tool_runner.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace trimora {

class JobReporter;

// A range as listed: the start and end time codes as typed, trimmed.
struct ExtractRange {
    QString start;
    QString end;
    bool operator==(const ExtractRange &) const = default;
};

struct ExtractJobInputs {
    QString input_path;
    QString output_folder;
    std::vector<ExtractRange> ranges; // sorted by start
    QString extract_mode;             // "multiple" for one file per range
    bool add_chapters = true;
};

// The ranges of a list's entries ("start - end"), in list order, skipping any entry
// that does not split into exactly two pieces.
std::vector<ExtractRange> parse_range_entries(const QStringList &entries);

// Sorted by the start in seconds; ranges with equal starts keep their order.
void sort_ranges_by_start(std::vector<ExtractRange> &ranges);

// The output paths: stem + "_extracted" + extension, or stem + "_partNN" + extension.
QString extract_single_output_path(const QString &input_path, const QString &output_folder);
QString extract_part_output_path(const QString &input_path, const QString &output_folder, int part);

// Every file the job writes: the single file, or one part per range.
QStringList extract_output_paths(const QString &input_path, const QString &output_folder,
                                 bool separate, int range_count);

// Cuts the ranges into one joined file or one file per range, reporting as it goes.
// Refuses, before anything runs, an output that is the input itself.
void run_extract_job(const ExtractJobInputs &inputs, JobReporter &reporter, const Tools &tools);

} // namespace trimora
