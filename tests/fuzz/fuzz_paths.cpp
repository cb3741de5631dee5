/*
 * Checks the path helpers against each other, on one decoded text under both platforms' rules,
 * instead of against fixed results. The stem and extension must add up to the file name, a normal
 * form must be its own normal form, and a parent folder must already be in normal form. The raw
 * path and its normal form both go through the name and parent checks.
 */
#include "common/paths.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;
using namespace trimora;

namespace {

QString platform_name(Platform platform)
{
    return platform == Platform::Windows ? u"Windows"_s : u"POSIX"_s;
}

void check_name_parts(const QString &path, Platform platform)
{
    const QString name = file_name(path, platform);
    const QString suffix = extension(path, platform);
    const QString base = stem(path, platform);
    require(base + suffix == name, [&]() -> QString {
        return platform_name(platform) + u" "_s + quoted(path) + u": stem "_s + quoted(base)
               + u" + extension "_s + quoted(suffix) + u" is not the file name "_s + quoted(name);
    });
    // The suffix includes its dot, and a lone dot does not count as one. For a name that is clip
    // with a dot after it, only an empty suffix passes, so the dot stays in the stem.
    require(suffix.isEmpty() || (suffix.size() >= 2 && suffix.startsWith(u'.')), [&]() -> QString {
        return platform_name(platform) + u" "_s + quoted(path) + u": extension "_s + quoted(suffix);
    });
}

void check_parent_folder(const QString &path, Platform platform)
{
    const QString parent = parent_folder(path, platform);
    require(normal_form(parent, platform) == parent, [&]() -> QString {
        return platform_name(platform) + u" "_s + quoted(path) + u" has the parent folder "_s
               + quoted(parent) + u", whose normal form is "_s
               + quoted(normal_form(parent, platform));
    });
}

void check_normal_form(const QString &path, Platform platform)
{
    const QString normal = normal_form(path, platform);
    require(normal_form(normal, platform) == normal, [&]() -> QString {
        return platform_name(platform) + u" "_s + quoted(path) + u" has the normal form "_s
               + quoted(normal) + u", whose own normal form is "_s
               + quoted(normal_form(normal, platform));
    });
    // parent_folder has to return a normal form even when its own input is not in one, so the raw
    // path is tried too.
    check_parent_folder(path, platform);
    check_parent_folder(normal, platform);
    check_name_parts(normal, platform);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = fuzz_text(data, size);
    for (const Platform platform : {Platform::Posix, Platform::Windows}) {
        check_name_parts(path, platform);
        check_normal_form(path, platform);
    }
    return 0;
}
