#pragma once

#include "media/probes.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace trimora {

class JobReporter;

// What the compatibility check knows of one listed file.
struct MergeFileInfo {
    QString file_name;
    VideoInfo info;
    QString extension; // lower case
};

// The difference lines of each file against the first: all format lines first, then
// resolution, frame rate and codec file by file. Empty when the files can be joined.
QStringList merge_compatibility_lines(const std::vector<MergeFileInfo> &files);

// The text of the "Error: Incompatible Files" box for those lines.
QString incompatible_files_text(const QStringList &lines);

struct MergeJobInputs {
    QStringList files;
    QString output_folder;
    QString output_name; // trimmed
    bool add_chapters = true;
};

// The output folder joined with the name; a name that is itself absolute stands alone.
QString merge_output_path(const QString &output_folder, const QString &output_name);

// Joins the files whole, in order, into output_folder/output_name.
void run_merge_job(const MergeJobInputs &inputs, JobReporter &reporter,
                   const QString &tool_folder = {});

} // namespace trimora
