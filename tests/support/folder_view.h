#pragma once

#include <QString>
#include <QTemporaryDir>

namespace trimora::test {

// A second path to a folder through a FUSE mount (bindfs), as a user's second view of a
// share shows it: the same files under other device numbers. Unmounted when it goes.
// Needs bindfs and the right to mount; without them, mounted() is false and why() says
// why.
class FolderView {
public:
    explicit FolderView(const QString &folder);
    ~FolderView();
    FolderView(const FolderView &) = delete;
    FolderView &operator=(const FolderView &) = delete;

    bool mounted() const { return is_mounted; }
    QString why() const { return problem; }
    // The view's path of a file in the folder.
    QString file(const QString &name) const;

private:
    QTemporaryDir mount_point;
    bool needs_unmount = false;
    bool is_mounted = false;
    QString problem;
};

} // namespace trimora::test
