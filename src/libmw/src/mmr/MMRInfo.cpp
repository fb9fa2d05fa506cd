/*
 * Converts the MMR state record to and from bytes. Both directions must keep the same field order,
 * and the optional compacted hash follows a flag byte that says whether it is present.
 */
#include <mw/mmr/MMRInfo.h>

#include <serialize.h>
#include <streams.h>
#include <version.h>

std::vector<uint8_t> MMRInfo::Serialized() const
{
    std::vector<uint8_t> bytes;
    CVectorWriter writer(SER_NETWORK, PROTOCOL_VERSION, bytes, 0);
    writer << version << index << pruned << compact_index;
    if (compacted) {
        writer << uint8_t{1} << *compacted;
    } else {
        writer << uint8_t{0};
    }
    return bytes;
}

MMRInfo MMRInfo::Deserialize(const std::vector<uint8_t>& bytes)
{
    CDataStream stream(bytes, SER_DISK, PROTOCOL_VERSION);
    MMRInfo info;
    uint8_t has_compacted = 0;
    stream >> info.version >> info.index >> info.pruned >> info.compact_index >> has_compacted;
    // Without the flag no hash is read, and compacted keeps its default.
    if (has_compacted == 1) {
        mw::Hash compacted;
        stream >> compacted;
        info.compacted = std::move(compacted);
    }
    return info;
}
