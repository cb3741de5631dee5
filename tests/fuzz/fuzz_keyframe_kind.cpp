/*
 * Runs the raw fuzzer bytes through keyframe_kind as one packet under three codec names and aborts
 * through require when an answer breaks a rule. For h264 and hevc, check_kind lists the packet's
 * units with nal_unit_types and uses that list as evidence against the kind. For mpeg2video there
 * is no list to consult, so starts_clean is the only answer accepted.
 */
#include "fuzz_check.h"
#include "media/keyframe_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;
using namespace trimora;

namespace {

QString kind_name(KeyframeKind kind)
{
    switch (kind) {
    case KeyframeKind::starts_clean:
        return u"starts_clean"_s;
    case KeyframeKind::open_gop:
        return u"open_gop"_s;
    case KeyframeKind::gradual_refresh:
        return u"gradual_refresh"_s;
    }
    return u"no kind"_s;
}

// Whatever the bytes, a kind comes back; an H.264 packet with an IDR unit and an HEVC one
// with an IDR or BLA unit start clean, as do packets of other codecs.
void check_kind(const QByteArray &packet, const QString &codec)
{
    const KeyframeKind kind = keyframe_kind(packet, codec);
    const std::optional<std::vector<int>> types = nal_unit_types(packet, codec);
    // An HEVC packet holding type 19 sets idr, while one holding only type 21, a CRA unit, does
    // not and may be of any kind. Without a list, the && stops before the dereference.
    const bool idr = types && std::any_of(types->begin(), types->end(), [&](int type) {
                         return codec == u"h264" ? type == 5 : type >= 16 && type <= 20;
                     });
    require(!idr || kind == KeyframeKind::starts_clean, [&]() -> QString {
        return codec + u" packet with an IDR unit read as "_s + kind_name(kind);
    });
    // When the bytes do not split into units there is no evidence against the packet, and the kind
    // has to fall back to starts_clean.
    require(types || kind == KeyframeKind::starts_clean, [&]() -> QString {
        return codec + u" packet without units read as "_s + kind_name(kind);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray packet(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    check_kind(packet, u"h264"_s);
    check_kind(packet, u"hevc"_s);
    const KeyframeKind other = keyframe_kind(packet, u"mpeg2video"_s);
    require(other == KeyframeKind::starts_clean,
            [&]() -> QString { return u"an MPEG-2 packet read as "_s + kind_name(other); });
    return 0;
}
