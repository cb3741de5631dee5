/*
 * Builds small folder trees under a temporary prefix and checks which run kind and resource folder
 * are worked out for an executable placed in them. The paths in a row are relative to the prefix,
 * so the rows hold wherever the temporary folder lies. The platform is an argument, so the Windows
 * row needs no Windows machine.
 */
#include "app/resource_folder.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using trimora::Platform;
using trimora::RunKind;

namespace {

struct Layout {
    const char *name;
    QStringList folders; // made under a temporary prefix
    QString executable_folder;
    Platform platform;
    RunKind kind;
    QString resources; // relative to the prefix
};

class ResourceFolder : public testing::TestWithParam<Layout> {};

TEST_P(ResourceFolder, FollowsTheRunKind)
{
    QTemporaryDir prefix;
    // The folders have to exist before the calls below: the Installed and BinWithoutShare rows
    // both start from a bin folder and differ in whether share/trimora is there. The executable
    // itself is never created.
    for (const QString &folder : GetParam().folders)
        ASSERT_TRUE(QDir(prefix.path()).mkpath(folder));
    const QString executable_folder = prefix.filePath(GetParam().executable_folder);
    EXPECT_EQ(trimora::run_kind(executable_folder, GetParam().platform), GetParam().kind);
    // Both sides are cleaned, so an answer spelled with ".." steps, such as
    // usr/bin/../share/trimora, still matches usr/share/trimora.
    EXPECT_EQ(QDir::cleanPath(trimora::resource_folder(executable_folder, GetParam().platform)),
              QDir::cleanPath(prefix.filePath(GetParam().resources)));
}

INSTANTIATE_TEST_SUITE_P(
    , ResourceFolder,
    testing::Values(Layout{"BuildTree",
                           {u"build"_s},
                           u"build"_s,
                           Platform::Posix,
                           RunKind::Development,
                           u"build"_s},
                    Layout{"Installed",
                           {u"usr/bin"_s, u"usr/share/trimora"_s},
                           u"usr/bin"_s,
                           Platform::Posix,
                           RunKind::Packaged,
                           u"usr/share/trimora"_s},
                    // A bin folder without the installed share folder is somebody's own layout.
                    Layout{"BinWithoutShare",
                           {u"opt/bin"_s},
                           u"opt/bin"_s,
                           Platform::Posix,
                           RunKind::Development,
                           u"opt/bin"_s},
                    // Windows packages keep the icon beside the executable.
                    Layout{"WindowsInstalled",
                           {u"Trimora/bin"_s},
                           u"Trimora/bin"_s,
                           Platform::Windows,
                           RunKind::Packaged,
                           u"Trimora/bin"_s}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
