#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

namespace trimora {

// A job workspace names the program that made it in a small file, so that workspaces
// left by a program that was killed or lost power can be told from those still in use.
inline const QString workspace_owner_file_name = QStringLiteral("owner.pid");

// Writes the running program's identity into the workspace and remembers the workspace
// as one of its own; false when the file cannot be written.
bool write_workspace_owner(const QString &workspace);

// Removes the job workspaces ("trimora-XXXXXX") in the temporary folder whose owner is
// no longer running (its process has gone, or its number now belongs to another
// process). Folders without a readable owner are left alone. Returns the removed paths.
QStringList remove_stale_workspaces(const QString &temp_folder = QDir::tempPath());

// Removes the running program's own workspaces, for an exit that does not wait for its
// job to end. Returns the removed paths.
QStringList remove_own_workspaces(const QString &temp_folder = QDir::tempPath());

} // namespace trimora
