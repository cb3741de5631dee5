/*
 * Checks the path helpers, mostly with tables whose rows are each handed to one function. The
 * platform is an argument there, so Windows and POSIX rules are both tried on whichever system
 * runs the tests, and those rows work on text alone. The tests that use the real disk are those
 * for the current folder and for same_file, which compares files by what can be observed of them.
 * A row's name becomes part of the test's name and is what a failure prints.
 */
#include "common/paths.h"
#include "support/fake_tools.h"
#include "support/folder_view.h"
#include "support/qt_printers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace trimora {
namespace {

constexpr Platform win = Platform::Windows;
constexpr Platform posix = Platform::Posix;

// One row: a platform, a path and what the function under test must make of it.
struct PathCase {
    const char *name;
    Platform platform;
    QString path;
    QString expected;
    // GoogleTest finds this through the argument's type and prints the row's name instead of a
    // dump of the object's bytes.
    friend void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }
};

// A generic lambda, so it serves any row type with a name member. The names within a suite have to
// be unique.
const auto case_name = [](const auto &info) { return std::string(info.param.name); };

class NormalForm : public testing::TestWithParam<PathCase> {};

// Normalising changes the spelling only. For example, "//server/share//a/./b//" on Windows gets
// backslashes, keeps its server and share as the root, and loses the empty and "." components,
// which leaves "\\server\share\a\b".
TEST_P(NormalForm, WritesThePathOnce)
{
    const PathCase &c = GetParam();
    EXPECT_EQ(normal_form(c.path, c.platform), c.expected);
}

// POSIX lets exactly two leading slashes have a meaning of their own, which is why "//a" keeps
// them while three collapse into one. A root keeps its final separator, though other paths lose
// theirs: "C:\" and "C:" are different places.
INSTANTIATE_TEST_SUITE_P(
    Paths, NormalForm,
    testing::Values(
        PathCase{"posix_empty_stays_empty", posix, u""_s, u""_s},
        PathCase{"posix_only_dots_is_dot", posix, u"././"_s, u"."_s},
        PathCase{"posix_repeated_separators", posix, u"a//b///c.mp4"_s, u"a/b/c.mp4"_s},
        PathCase{"posix_trailing_separator", posix, u"a/b/"_s, u"a/b"_s},
        PathCase{"posix_dot_removed", posix, u"./a/./b/."_s, u"a/b"_s},
        // With links "a/.." need not be ".", so ".." is never collapsed.
        PathCase{"posix_dotdot_kept", posix, u"a/../b"_s, u"a/../b"_s},
        PathCase{"posix_dotdot_after_root_kept", posix, u"/../a"_s, u"/../a"_s},
        PathCase{"posix_root", posix, u"/"_s, u"/"_s},
        PathCase{"posix_two_leading_slashes_kept", posix, u"//a//b/"_s, u"//a/b"_s},
        PathCase{"posix_three_leading_slashes_are_one", posix, u"///a"_s, u"/a"_s},
        PathCase{"posix_backslash_is_part_of_a_name", posix, u"a\\b/"_s, u"a\\b"_s},
        PathCase{"win_slashes_become_backslashes", win, u"C:/a//b/"_s, u"C:\\a\\b"_s},
        PathCase{"win_drive_root", win, u"C:/"_s, u"C:\\"_s},
        PathCase{"win_repeated_separators_after_drive", win, u"C:\\\\\\a"_s, u"C:\\a"_s},
        PathCase{"win_drive_relative_keeps_its_prefix", win, u"C:foo\\.\\"_s, u"C:foo"_s},
        PathCase{"win_bare_drive", win, u"C:."_s, u"C:"_s},
        // Dropping the "." must not turn the next component into a drive.
        PathCase{"win_drive_like_component_stays_relative", win, u".\\C:.\\clip.mp4"_s,
                 u".\\C:.\\clip.mp4"_s},
        PathCase{"win_unc", win, u"//server/share//a/./b//"_s, u"\\\\server\\share\\a\\b"_s},
        PathCase{"win_unc_root", win, u"\\\\server\\share\\"_s, u"\\\\server\\share\\"_s},
        PathCase{"win_lone_root_keeps_dotdot", win, u"\\..\\a"_s, u"\\..\\a"_s},
        PathCase{"win_dotdot_kept", win, u"a\\b\\..\\c"_s, u"a\\b\\..\\c"_s},
        PathCase{"win_only_dots_is_dot", win, u".\\."_s, u"."_s}),
    case_name);

class ParentFolder : public testing::TestWithParam<PathCase> {};

// The result comes back in normal form as well: "a/b\c.mp4" gives "a\b" on Windows, and "a/b//"
// gives "a" because the trailing separators don't count as a component. A root is its own parent,
// so code that walks upwards has to stop when the path no longer changes.
TEST_P(ParentFolder, DropsTheLastComponent)
{
    const PathCase &c = GetParam();
    EXPECT_EQ(parent_folder(c.path, c.platform), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ParentFolder,
    testing::Values(PathCase{"posix_bare_name", posix, u"clip.mp4"_s, u"."_s},
                    PathCase{"win_bare_name", win, u"clip.mp4"_s, u"."_s},
                    PathCase{"posix_root_is_own_parent", posix, u"/"_s, u"/"_s},
                    PathCase{"win_root_is_own_parent", win, u"C:\\"_s, u"C:\\"_s},
                    PathCase{"posix_under_root", posix, u"/a"_s, u"/"_s},
                    PathCase{"posix_under_double_slash_root", posix, u"//a"_s, u"//"_s},
                    PathCase{"win_under_root", win, u"C:\\a"_s, u"C:\\"_s},
                    PathCase{"win_under_unc_root", win, u"\\\\srv\\share\\a"_s,
                             u"\\\\srv\\share\\"_s},
                    PathCase{"win_drive_relative", win, u"C:clip.mp4"_s, u"C:"_s},
                    PathCase{"posix_trailing_separator", posix, u"a/b//"_s, u"a"_s},
                    PathCase{"win_mixed_separators", win, u"a/b\\c.mp4"_s, u"a\\b"_s},
                    PathCase{"posix_dotdot_folder_kept", posix, u"../x.mp4"_s, u".."_s},
                    // ".." is a component like any other.
                    PathCase{"posix_parent_of_dotdot", posix, u"a/.."_s, u"a"_s},
                    PathCase{"posix_lone_dotdot", posix, u".."_s, u"."_s},
                    PathCase{"posix_empty", posix, u""_s, u"."_s}),
    case_name);

struct NameCase {
    const char *name;
    Platform platform;
    QString path;
    QString file_name;
    QString extension;
    QString stem;
    friend void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }
};

class NameParts : public testing::TestWithParam<NameCase> {};

// In these rows the stem followed by the extension gives the file name again. The last dot splits
// the name only when something other than dots stands before it and something follows it, so
// ".profile", "clip." and ".." have no extension.
TEST_P(NameParts, SplitTheLastComponent)
{
    const NameCase &c = GetParam();
    EXPECT_EQ(file_name(c.path, c.platform), c.file_name);
    EXPECT_EQ(extension(c.path, c.platform), c.extension);
    EXPECT_EQ(stem(c.path, c.platform), c.stem);
}

// A trailing separator matters here, unlike in parent_folder: "a/b/" has an empty file name, yet
// its parent is "a". Joining the two parts therefore doesn't always rebuild the path.
INSTANTIATE_TEST_SUITE_P(
    Paths, NameParts,
    testing::Values(
        NameCase{"extension_keeps_its_case", posix, u"/v/Clip.MP4"_s, u"Clip.MP4"_s, u".MP4"_s,
                 u"Clip"_s},
        NameCase{"leading_dot_is_no_extension", posix, u".profile"_s, u".profile"_s, u""_s,
                 u".profile"_s},
        NameCase{"trailing_dot_is_no_extension", posix, u"clip."_s, u"clip."_s, u""_s, u"clip."_s},
        NameCase{"last_dot_counts", posix, u"my.clip.MP4"_s, u"my.clip.MP4"_s, u".MP4"_s,
                 u"my.clip"_s},
        NameCase{"dot_in_folder_is_no_extension", win, u"C:\\v.d\\clip"_s, u"clip"_s, u""_s,
                 u"clip"_s},
        NameCase{"win_colon_in_name_is_no_drive", win, u"C:\\v\\a:.mp4"_s, u"a:.mp4"_s, u".mp4"_s,
                 u"a:"_s},
        NameCase{"win_slash_separates", win, u"C:/v/a.ts"_s, u"a.ts"_s, u".ts"_s, u"a"_s},
        NameCase{"posix_backslash_does_not_separate", posix, u"v\\a.ts"_s, u"v\\a.ts"_s, u".ts"_s,
                 u"v\\a"_s},
        NameCase{"win_drive_relative", win, u"C:a.ts"_s, u"a.ts"_s, u".ts"_s, u"a"_s},
        NameCase{"trailing_separator_has_no_name", posix, u"a/b/"_s, u""_s, u""_s, u""_s},
        NameCase{"unc_root_has_no_name", win, u"\\\\srv\\share"_s, u""_s, u""_s, u""_s},
        NameCase{"dotdot_has_no_extension", posix, u"a/.."_s, u".."_s, u""_s, u".."_s}),
    case_name);

struct JoinCase {
    const char *name;
    Platform platform;
    QString folder;
    QString file;
    QString expected;
    friend void PrintTo(const JoinCase &c, std::ostream *os) { *os << c.name; }
};

class JoinPath : public testing::TestWithParam<JoinCase> {};

// Joining doesn't normalise: "C:/v/" and "a.mp4" give "C:/v/a.mp4" with the slashes as they were.
// A name that has a root or a drive of its own replaces the folder entirely, and an empty folder
// adds no separator, which would have made the name absolute.
TEST_P(JoinPath, PutsTheNameInTheFolder)
{
    const JoinCase &c = GetParam();
    EXPECT_EQ(join_path(c.folder, c.file, c.platform), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, JoinPath,
    testing::Values(
        JoinCase{"posix_plain", posix, u"/v"_s, u"a.mp4"_s, u"/v/a.mp4"_s},
        JoinCase{"posix_no_doubled_separator", posix, u"/v/"_s, u"a.mp4"_s, u"/v/a.mp4"_s},
        JoinCase{"posix_empty_folder", posix, u""_s, u"a.mp4"_s, u"a.mp4"_s},
        JoinCase{"posix_absolute_name", posix, u"/v"_s, u"/w/a.mp4"_s, u"/w/a.mp4"_s},
        JoinCase{"win_plain", win, u"C:\\v"_s, u"a.mp4"_s, u"C:\\v\\a.mp4"_s},
        JoinCase{"win_folder_ends_in_slash", win, u"C:/v/"_s, u"a.mp4"_s, u"C:/v/a.mp4"_s},
        // A separator after "C:" would turn a drive-relative path into an absolute one.
        JoinCase{"win_bare_drive", win, u"C:"_s, u"a.mp4"_s, u"C:a.mp4"_s},
        JoinCase{"win_other_drive", win, u"C:\\v"_s, u"D:\\a.mp4"_s, u"D:\\a.mp4"_s},
        JoinCase{"win_unc_name", win, u"C:\\v"_s, u"\\\\srv\\s\\a"_s, u"\\\\srv\\s\\a"_s},
        JoinCase{"win_rooted_name", win, u"C:\\v"_s, u"/a.mp4"_s, u"/a.mp4"_s}),
    case_name);

struct AbsoluteCase {
    const char *name;
    Platform platform;
    QString working_folder;
    QString path;
    QString expected;
    friend void PrintTo(const AbsoluteCase &c, std::ostream *os) { *os << c.name; }
};

class AbsolutePath : public testing::TestWithParam<AbsoluteCase> {};

TEST_P(AbsolutePath, AnchorsAtTheWorkingFolder)
{
    const AbsoluteCase &c = GetParam();
    EXPECT_EQ(absolute_path(c.path, c.working_folder, c.platform), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AbsolutePath,
    testing::Values(
        AbsoluteCase{"posix_relative_keeps_dotdot", posix, u"/home/u"_s, u"a/../b.mp4"_s,
                     u"/home/u/a/../b.mp4"_s},
        AbsoluteCase{"posix_absolute_is_normalised", posix, u"/home/u"_s, u"/x/./y//"_s, u"/x/y"_s},
        AbsoluteCase{"posix_empty_stays_empty", posix, u"/home/u"_s, u""_s, u""_s},
        AbsoluteCase{"win_relative", win, u"C:/Users/u"_s, u"a\\..\\b.mp4"_s,
                     u"C:\\Users\\u\\a\\..\\b.mp4"_s},
        AbsoluteCase{"win_rooted_takes_working_drive", win, u"C:/Users/u"_s, u"\\b.mp4"_s,
                     u"C:\\b.mp4"_s},
        AbsoluteCase{"win_drive_relative_same_drive", win, u"C:/Users/u"_s, u"c:b.mp4"_s,
                     u"C:\\Users\\u\\b.mp4"_s},
        AbsoluteCase{"win_drive_relative_other_drive", win, u"C:/Users/u"_s, u"D:b.mp4"_s,
                     u"D:\\b.mp4"_s},
        AbsoluteCase{"win_unc", win, u"C:/Users/u"_s, u"//srv/s/b.mp4"_s, u"\\\\srv\\s\\b.mp4"_s}),
    case_name);

TEST(AbsolutePathHere, UsesTheCurrentFolderWithoutCleaningIt)
{
    const QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // The current folder belongs to the whole process, so it is remembered here and put back
    // before the check.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(temporary.path()));
    // Read back instead of taken from temporary.path(), since the system may report the same
    // folder under another spelling, for example with links resolved.
    const QString here = QDir::currentPath();
    const QString result = absolute_path(u"a/../b.mp4"_s);
    // Comes before the temporary folder is removed, so the process isn't left standing in a
    // deleted folder.
    QDir::setCurrent(previous);
    EXPECT_EQ(result, normal_form(here + u"/a/../b.mp4"_s));
}

struct ExtensionCase {
    const char *name;
    QString extension;
    bool video;
    friend void PrintTo(const ExtensionCase &c, std::ostream *os) { *os << c.name; }
};

class VideoExtension : public testing::TestWithParam<ExtensionCase> {};

// The argument has to look like what extension() returns, with its dot. Only the case is forgiven:
// "mp4" without the dot and ".mp4 " with a blank are both refused.
TEST_P(VideoExtension, IgnoresCase)
{
    EXPECT_EQ(is_video_extension(GetParam().extension), GetParam().video);
}

INSTANTIATE_TEST_SUITE_P(Paths, VideoExtension,
                         testing::Values(ExtensionCase{"lower", u".mp4"_s, true},
                                         ExtensionCase{"upper", u".MP4"_s, true},
                                         ExtensionCase{"mixed", u".M2ts"_s, true},
                                         ExtensionCase{"last_of_list", u".VOB"_s, true},
                                         ExtensionCase{"without_dot", u"mp4"_s, false},
                                         ExtensionCase{"with_blank", u".mp4 "_s, false},
                                         ExtensionCase{"not_video", u".txt"_s, false},
                                         ExtensionCase{"none", u""_s, false}),
                         case_name);

// Two paths to what may be one file, written into a fresh folder.
struct SameFileCase {
    const char *what;
    // Edits the second file's content and time in memory, before it is written. Leaving both alone
    // gives an exact copy.
    std::function<void(QByteArray &second, QDateTime &second_time)> change;
    bool same;
};

TEST(ShortenedName, GivesWayInTheStemByWholeCharactersAndKeepsTheExtension)
{
    // The length depends on the platform: Windows rows count UTF-16 units, POSIX rows count UTF-8
    // bytes. Each emoji takes two units or four bytes, so the name has 2 + 4 + 4 = 10 units and 2
    // + 8 + 4 = 14 bytes.
    const QString emoji = u"ab\U0001F600\U0001F600.mp4"_s; // 10 UTF-16 units, 14 bytes
    EXPECT_EQ(name_length(emoji, win), 10);
    EXPECT_EQ(name_length(emoji, posix), 14);
    EXPECT_EQ(shortened_name(emoji, 14, posix), emoji);
    // One byte too many costs a whole emoji, which leaves 10 bytes, as half of one would be
    // invalid text. With a limit of 9 units on Windows the same cut leaves 8, so a surrogate pair
    // isn't split either.
    EXPECT_EQ(shortened_name(emoji, 13, posix), u"ab\U0001F600.mp4"_s);
    EXPECT_EQ(shortened_name(emoji, 9, win), u"ab\U0001F600.mp4"_s);
    EXPECT_EQ(shortened_name(u"\u00e9\u00e9.mkv"_s, 7, posix), u"\u00e9.mkv"_s);
    // The stem is used up and the extension still stays, so the result of 4 bytes is longer than
    // the limit of 3. A caller can't take the limit for granted when it is shorter than the
    // extension.
    EXPECT_EQ(shortened_name(u"clip.mp4"_s, 3, posix), u".mp4"_s);
}

// A separate copy with equal size, time and bytes is expected to count as the same file, so a true
// result doesn't prove that the two paths lead to one file.
TEST(SameFile, FilesThatCannotBeToldApartCountAsTheSame)
{
    QByteArray bytes(200 * 1024, 'x');
    // The pattern repeats every 251 bytes, which doesn't divide a power of two, so blocks of such
    // a size at neighbouring offsets differ. The first byte is 0 and the last 132; neither is '!',
    // which is 33, so both byte edits below really change the content.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 251);
    // Both files get a set time instead of the moment they were written, so that only the row
    // decides whether the times differ. They are compared at a one-second step.
    const QDateTime time = QDateTime::currentDateTime().addSecs(-3600);
    const SameFileCase cases[] = {
        {"a copy with the same time", [](QByteArray &, QDateTime &) {}, true},
        {"another time", [](QByteArray &, QDateTime &t) { t = t.addSecs(1); }, false},
        {"another first byte", [](QByteArray &b, QDateTime &) { b[0] = '!'; }, false},
        {"another last byte", [](QByteArray &b, QDateTime &) { b[b.size() - 1] = '!'; }, false},
        {"another size", [](QByteArray &b, QDateTime &) { b.append('!'); }, false},
    };
    for (const SameFileCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        QByteArray second = bytes;
        QDateTime second_time = time;
        c.change(second, second_time);
        // The asserts return from the lambda alone, not from the test, and they need it to return
        // void.
        const auto write = [&](const QString &name, const QByteArray &content,
                               const QDateTime &modified) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
            ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        };
        write(u"a.mp4"_s, bytes, time);
        write(u"b.mp4"_s, second, second_time);
        EXPECT_EQ(same_file(folder.filePath(u"a.mp4"_s), folder.filePath(u"b.mp4"_s)), c.same);
        // The same file under another spelling has to match, and a path to a file that doesn't
        // exist matches nothing.
        EXPECT_TRUE(same_file(folder.filePath(u"a.mp4"_s), folder.filePath(u"./a.mp4"_s)));
        EXPECT_FALSE(same_file(folder.filePath(u"a.mp4"_s), folder.filePath(u"c.mp4"_s)));
    }
}

// The two paths lie in different folders, so comparing their text can't show that they reach one
// file.
TEST(SameFile, AFileSeenThroughASecondViewOfItsFolder)
{
    QTemporaryDir folder;
    const QString file = write_plain_file(folder.path(), u"clip.mp4"_s, "the only copy");
    const test::FolderView view(folder.path());
    // Skips instead of failing, because the view depends on what the machine allows to be mounted.
    if (!view.mounted())
        GTEST_SKIP() << "no FUSE view: " << view.why().toStdString();
    EXPECT_TRUE(same_file(file, view.file(u"clip.mp4"_s)));
    EXPECT_FALSE(same_file(file, view.file(u"other.mp4"_s)));
}

} // namespace
} // namespace trimora
