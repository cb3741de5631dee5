#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

namespace trimora {

// A job workspace names the program that made it in a small file, so that workspaces
// left by a program that was killed or lost power can be told from those still in use.
inline const QString workspace_owner_file_name = QStringLiteral("owner.pid");

// Writes the running program's identity into the workspace; false when the file cannot
// be written.
bool write_workspace_owner(const QString &workspace);

// Why the temporary folder cannot hold job workspaces: not set, not there or not
// writable; "" when it can.
QString temp_folder_problem(const QString &temp_folder = QDir::tempPath());

// Removes the job workspaces ("trimora-XXXXXX") that earlier versions made in the
// temporary folder whose owner is no longer running (its process has gone, or its number now
// belongs to another process). Folders without a readable owner are left alone, and so is a
// temporary folder that is not an absolute path to a folder. Returns the removed paths.
QStringList remove_stale_workspaces(const QString &temp_folder = QDir::tempPath());

// Where the hidden outputs being written and the job workspaces beside them are named,
// each in a marker file with the writing program's identity: a folder in the user's own data
// folder, which outlives a restart (a temporary folder may be cleared by one and keep nothing of
// it), or in the temporary folder where there is none.
QString output_markers_folder();

// Names the hidden output or workspace in a new marker in the folder; returns the
// marker's path, or "" when it cannot be written.
QString write_output_marker(const QString &hidden_output,
                            const QString &markers_folder = output_markers_folder());

// Removes the hidden outputs and workspaces named by markers whose program is no longer
// running, and those markers. Only a regular file whose name starts with ".trimora-", or
// a folder (not a link) named ".trimora-XXXXXX" that holds an owner file, is removed.
// Returns the removed paths.
QStringList remove_stale_outputs(const QString &markers_folder = output_markers_folder());

} // namespace trimora
