// YM file reading: the LHA member unpacked when the file is packed, the header of
// each version, and the frames de-interleaved into 16 register bytes each.
#include "formats/streams/ym_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "chip/ay_chip.h"
#include "core/module_bytes.h"
#include "formats/containers/lh5.h"

namespace {

// ---- The LHA container ----------------------------------------------------------

// A level-0 header: size H, checksum, method, packed and unpacked sizes, date,
// attribute, level, name length and name, the member's CRC; data at H + 2.
struct LhaMember {
    bool packed = false;  // -lh5- rather than -lh0- (stored)
    uint32_t packed_size = 0;
    uint32_t unpacked_size = 0;
    // Taken over the unpacked bytes, so ym_read_file can compare it only after the whole member is
    // unpacked.
    uint16_t crc = 0;
    uint32_t data_start = 0;
    // Stored without being judged here: ym_recognised ignores it, while ym_read_file refuses
    // anything but 0 and names the level.
    uint8_t level = 0;
};

// H counts from offset 2, which is why the data begins at H + 2. Without a name the fixed fields
// end at byte 21, the CRC takes bytes 22-23 and the data starts at 24.
constexpr uint32_t lha_fixed_header = 22;  // H without the name

uint32_t le32(const ModuleBytes& b, std::size_t offset) {
    return static_cast<uint32_t>(b.word(offset)) | static_cast<uint32_t>(b.word(offset + 2)) << 16;
}
uint32_t be32(const ModuleBytes& b, std::size_t offset) {
    return static_cast<uint32_t>(b.word_be(offset)) << 16 | b.word_be(offset + 2);
}

// Fills `member` completely only when it returns true. Sizes are taken as stated; callers hold
// them against what the file has.
bool read_lha_header(const ModuleBytes& file, LhaMember& member) {
    const uint32_t header_size = file.at(0);
    // Covers the reads below: with H at least 22 the fixed fields lie inside the header, and the
    // two extra bytes hold the CRC at H.
    if (header_size < lha_fixed_header || !file.contains(0, header_size + 2u)) return false;
    if (std::memcmp(file.data + 2, "-lh5-", 5) == 0) member.packed = true;
    else if (std::memcmp(file.data + 2, "-lh0-", 5) == 0) member.packed = false;
    else return false;
    member.packed_size = le32(file, 7);
    member.unpacked_size = le32(file, 11);
    member.level = file.at(20);
    // The CRC follows the name, so its place moves with the name's length: a 10-character name
    // gives H = 32 and the CRC at 32-33.
    member.crc = file.word(header_size);
    member.data_start = header_size + 2;
    return true;
}

// The member's data as far as the file holds it.
ModuleBytes member_data(const ModuleBytes& file, const LhaMember& member) {
    // A file cut short yields a view smaller than packed_size rather than an error; callers notice
    // it by the size or by `whole`.
    const ModuleBytes rest = file.from(member.data_start);
    return ModuleBytes(rest.data, std::min<std::size_t>(rest.size, member.packed_size));
}

struct Unpacked {
    std::vector<uint8_t> bytes;
    bool whole = true;  // false: the packed data ended before `count` bytes
};

// Unpacks the first `count` bytes of the member, or what its data holds of them:
// a cut or damaged stream costs no more than it holds.
Unpacked unpack(const ModuleBytes& file, const LhaMember& member, uint32_t count) {
    const ModuleBytes data = member_data(file, member);
    Unpacked out;
    if (member.packed) {
        out.whole = lh5_decode_packed(data.data, static_cast<uint32_t>(data.size), out.bytes, count);
    } else {
        // A stored member is its own data, so a prefix copy is enough. Asking for more than the
        // data holds copies what there is and clears `whole`.
        out.bytes.assign(data.data, data.data + std::min<std::size_t>(count, data.size));
        out.whole = out.bytes.size() == count;
    }
    return out;
}

// ---- Versions ------------------------------------------------------------------

enum class Signature { none, ym2, ym3, ym3b, ym4, ym5, ym6, ymt1, ymt2, mix1 };

// Formats that read_unpacked refuses are listed too, so such a file is still claimed as YM and
// gets a refusal naming its kind. All four bytes count: YM3! and YM3b differ only in the last.
Signature signature_of(const ModuleBytes& b) {
    if (!b.contains(0, 4)) return Signature::none;
    const struct {
        const char* text;
        Signature signature;
    } known[] = {
        {"YM2!", Signature::ym2},   {"YM3!", Signature::ym3},   {"YM3b", Signature::ym3b},
        {"YM4!", Signature::ym4},   {"YM5!", Signature::ym5},   {"YM6!", Signature::ym6},
        {"YMT1", Signature::ymt1},  {"YMT2", Signature::ymt2},  {"MIX1", Signature::mix1},
    };
    for (const auto& k : known)
        if (std::memcmp(b.data, k.text, 4) == 0) return k.signature;
    return Signature::none;
}

// Starts from a new YmFile, so whatever the caller had parsed before the failure is dropped and
// only the reason travels on.
YmFile refused(std::string why) {
    YmFile file;
    file.refusal = std::move(why);
    return file;
}

// Register-major frames (register r of frame f at r * frames + f) into frame-major
// records of ym_frame_bytes.
void deinterleave(const uint8_t* data, uint32_t frames, uint32_t registers, std::vector<uint8_t>& out) {
    // `out` must already hold frames * ym_frame_bytes bytes. With 100 frames, register 2 of frame
    // 5 moves from byte 205 to byte 5 * 16 + 2 = 82. Given 14 registers, the last two bytes of
    // each record keep the zeros allocate_frames put there.
    for (uint32_t r = 0; r < registers; ++r) {
        const uint8_t* row = data + static_cast<std::size_t>(r) * frames;
        for (uint32_t f = 0; f < frames; ++f) out[static_cast<std::size_t>(f) * ym_frame_bytes + r] = row[f];
    }
}

bool allocate_frames(YmFile& file, uint32_t frames) {
    try {
        file.frames.assign(static_cast<std::size_t>(frames) * ym_frame_bytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set only once the storage exists, so the count never promises frames that are not there.
    file.frame_count = frames;
    return true;
}

// YM2!, YM3!, YM3b: an Atari ST's chip and frame rate, no texts, 14 interleaved
// registers a frame.
YmFile read_old_version(const ModuleBytes& b, Signature signature) {
    YmFile file;
    file.version = signature == Signature::ym2 ? YmVersion::ym2
                   : signature == Signature::ym3 ? YmVersion::ym3 : YmVersion::ym3b;
    // Cannot wrap: a matched signature means at least four bytes.
    std::size_t data_size = b.size - 4;
    if (signature == Signature::ym3b) {
        // Keeps the subtraction below from wrapping and the loop frame from overlapping the
        // signature.
        if (b.size < 8) return refused("YM3b file too short for its loop frame");
        data_size -= 4;
        // The last four bytes, little-endian, unlike the big-endian header fields of YM5!/YM6!.
        // read_unpacked checks the range.
        file.loop_frame = le32(b, b.size - 4);
    }
    // Bytes that do not fill a frame are dropped: 1405 bytes give 100 frames. This quotient is
    // also the length of each register's row, so a wrong data size would shift every register
    // after R0.
    const uint32_t frames = static_cast<uint32_t>(data_size / 14);
    if (frames == 0) return refused("YM file holds no frames");
    if (!allocate_frames(file, frames)) return refused("YM file too large");
    deinterleave(b.data + 4, frames, 14, file.frames);
    return file;
}

// A zero-terminated text from `offset`; false when the file ends first.
bool read_text(const ModuleBytes& b, std::size_t& offset, WideString& text) {
    // On success `offset` ends just past the NUL, ready for the next text; an empty text is a lone
    // NUL. On failure `text` is untouched.
    const std::size_t start = offset;
    while (offset < b.size && b.at(offset) != 0) ++offset;
    if (offset >= b.size) return false;
    text = text_field_to_wide(b.data + start, offset - start);
    ++offset;
    return true;
}

YmFile read_ym5(const ModuleBytes& b, Signature signature) {
    constexpr std::size_t header_size = 34;
    if (!b.contains(0, header_size)) return refused("YM file header truncated");
    if (std::memcmp(b.data + 4, "LeOnArD!", 8) != 0) return refused("YM file header damaged (no LeOnArD! mark)");
    YmFile file;
    file.version = signature == Signature::ym5 ? YmVersion::ym5 : YmVersion::ym6;
    const uint32_t stated_frames = be32(b, 12);
    file.attributes = be32(b, 16);
    const uint16_t drum_count = b.word_be(20);
    file.chip_clock = be32(b, 22);
    file.frame_rate = b.word_be(26);
    file.loop_frame = be32(b, 28);
    // The word at 32 counts extra bytes to skip after the header. It may point past the end of the
    // file; the drum checks or read_text then refuse it.
    std::size_t offset = header_size + b.word_be(32);
    if (file.chip_clock == 0) return refused("YM file states a chip clock of 0 Hz");
    if (file.frame_rate == 0) return refused("YM file states a frame rate of 0");
    const std::string clock_problem = chip_clock_problem(file.chip_clock, static_cast<float>(file.frame_rate));
    if (!clock_problem.empty()) return refused("YM file states " + clock_problem);

    for (uint32_t d = 0; d < drum_count; ++d) {
        if (!b.contains(offset, 4)) return refused("YM file truncated in its digidrums");
        const uint32_t size = be32(b, offset);
        offset += 4;
        // Checked before the copy, so a false size cannot allocate more than the file holds.
        if (!b.contains(offset, size)) return refused("YM file digidrum " + std::to_string(d) + " is longer than the file");
        // An empty drum still takes its place in the list, because frames name drums by index.
        file.drums.emplace_back(b.data + offset, b.data + offset + size);
        offset += size;
    }
    // The three reads share `offset` and must run in this order; || evaluates left to right and
    // stops at the first failure.
    if (!read_text(b, offset, file.name) || !read_text(b, offset, file.author) ||
        !read_text(b, offset, file.comment))
        return refused("YM file truncated in its texts");

    // Cannot wrap, since a successful read_text leaves `offset` at most at the file's end.
    const std::size_t available = b.size - offset;
    uint32_t frames = stated_frames;
    // Multiplied in 64 bits: 0x10000001 frames of 16 bytes would wrap to 16 in 32 bits and pass
    // the test.
    if (static_cast<uint64_t>(stated_frames) * ym_frame_bytes > available) {
        // Interleaved rows are placed by the stated count: without all of them
        // no frame is whole. Frame by frame, the whole frames there are play.
        if ((file.attributes & ym_interleaved) != 0)
            return refused("YM file holds fewer frames than it states (" + std::to_string(stated_frames) + ")");
        // With 1000 frames stated and 8000 bytes left, 500 play.
        frames = static_cast<uint32_t>(available / ym_frame_bytes);
    }
    if (frames == 0) return refused("YM file holds no frames");
    if (!allocate_frames(file, frames)) return refused("YM file too large");
    if ((file.attributes & ym_interleaved) != 0) deinterleave(b.data + offset, frames, ym_frame_bytes, file.frames);
    else std::memcpy(file.frames.data(), b.data + offset, file.frames.size());
    return file;
}

YmFile read_unpacked(const ModuleBytes& b) {
    YmFile file;
    switch (const Signature signature = signature_of(b)) {
        case Signature::ym2:
        case Signature::ym3:
        case Signature::ym3b: file = read_old_version(b, signature); break;
        case Signature::ym5:
        case Signature::ym6: file = read_ym5(b, signature); break;
        case Signature::ym4: return refused("YM4! files are not supported");
        case Signature::ymt1: return refused("YMT1 files (tracker songs) are not supported");
        case Signature::ymt2: return refused("YMT2 files (tracker songs) are not supported");
        case Signature::mix1: return refused("MIX1 files (sample mixes) are not supported");
        case Signature::none: return refused("not a YM file");
    }
    // ym_play_frame jumps to loop_frame unchecked, so it must name an existing frame. An accepted
    // file has at least one, which makes 0 valid.
    if (file.refusal.empty() && file.loop_frame >= file.frame_count) file.loop_frame = 0;
    return file;
}

}  // namespace

// The reflected CRC-16 with polynomial 0xA001, starting at 0 and with no final inversion. The
// single byte 0x01 gives 0xC0C1; no bytes give 0.
uint16_t lha_crc16(const uint8_t* bytes, std::size_t size) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

bool ym_recognised(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes file(bytes, size);
    if (signature_of(file) != Signature::none) return true;
    LhaMember member;
    if (!read_lha_header(file, member)) return false;
    // Four bytes settle the signature, so detection never unpacks a whole song. `whole` and the
    // CRC are not consulted: a damaged archive is still recognised, and ym_read_file then says
    // what is wrong.
    const Unpacked head = unpack(file, member, std::min<uint32_t>(member.unpacked_size, 4));
    return signature_of(ModuleBytes(head.bytes)) != Signature::none;
}

YmFile ym_read_file(const uint8_t* bytes, uint32_t size) {
    const ModuleBytes file(bytes, size);
    if (signature_of(file) != Signature::none) return read_unpacked(file);
    LhaMember member;
    if (!read_lha_header(file, member)) return refused("not a YM file");
    if (member.level != 0) return refused("LHA archive header level " + std::to_string(member.level) + " is not read");
    // Must precede unpacking, as the stated size decides how much is asked of the decoder.
    if (member.unpacked_size > ym_largest_unpacked) return refused("YM archive states an unpacked size over 64 MiB");
    // A stored member's shortage shows before any copying; a packed one's only after decoding,
    // through `whole`.
    if (!member.packed && member_data(file, member).size < member.unpacked_size)
        return refused("YM archive truncated");
    Unpacked data;
    try {
        data = unpack(file, member, member.unpacked_size);
    } catch (const std::bad_alloc&) {
        return refused("YM archive too large");
    }
    if (!data.whole) return refused("YM archive damaged (its packed data ends before its unpacked size)");
    if (lha_crc16(data.bytes.data(), data.bytes.size()) != member.crc)
        return refused("YM archive damaged (checksum mismatch)");
    // The view points into `data`, which lives until the parse returns; frames and drums are
    // copied out of it.
    return read_unpacked(ModuleBytes(data.bytes));
}

// ---- Effects -----------------------------------------------------------------------

void ym_effect_slots(const YmFile& file, uint32_t f, YmEffectSlot slots[2]) {
    // Reset first, so the early returns below leave no slot from an earlier frame.
    slots[0] = slots[1] = YmEffectSlot{};
    if (file.version != YmVersion::ym5 && file.version != YmVersion::ym6) return;
    if (f >= file.frame_count) return;
    const uint8_t* r = file.frame(f);
    // Slot 1: code in R1, prescaler in R6, count in R14; slot 2: R3, R8, R15.
    const uint8_t code[2] = {static_cast<uint8_t>(r[1] >> 4), static_cast<uint8_t>(r[3] >> 4)};
    // The top three bits, 0-7, index ym_prescaler_divisors: R6 = 0x3F gives 1, a divisor of 4.
    const uint8_t prescaler[2] = {static_cast<uint8_t>(r[6] >> 5), static_cast<uint8_t>(r[8] >> 5)};
    for (int s = 0; s < 2; ++s) {
        YmEffectSlot& slot = slots[s];
        // 1-3 name a voice and 0 none. In a YM6! file R3 = 0x90 gives code 9: voice 1, type number
        // 2.
        slot.voice = code[s] & 3;
        if (file.version == YmVersion::ym6) slot.type = static_cast<YmEffectType>(code[s] >> 2);
        else slot.type = s == 0 ? YmEffectType::sid : YmEffectType::digidrum;  // type bits ignored
        slot.prescaler = prescaler[s];
        slot.count = r[14 + s];
        // Voice 0 has no volume register; the index below would land on R7, the mixer.
        if (slot.voice == 0) continue;
        const uint8_t volume = r[8 + slot.voice - 1];
        // The voice's volume byte doubles as the effect's parameter. 0x15 means drum 21 for a
        // digidrum, but 5 as a SID volume or buzzer shape.
        slot.parameter = slot.type == YmEffectType::digidrum ? volume & 0x1F : volume & 0x0F;
    }
}

// Scans every frame and gathers one bit per effect type. ym_has_played_effects tests these bits to
// decide whether the timer hook is armed, and ym_effect_names turns them into text.
uint32_t ym_effects_used(const YmFile& file) {
    uint32_t used = 0;
    for (uint32_t f = 0; f < file.frame_count; ++f) {
        if (file.version == YmVersion::ym2) {
            // R10 bit 7 flags a drum of the player's own bank on voice C.
            const uint8_t* r = file.frame(f);
            // A drum counts only with a nonzero rate in R12 and a number below 40: R10 = 0x85 with
            // R12 = 1 is drum 5.
            if ((r[10] & 0x80) != 0 && r[12] != 0 && (r[10] & 0x7F) < 40) used |= ym_builtin_drums;
            continue;
        }
        YmEffectSlot slots[2];
        ym_effect_slots(file, f, slots);
        for (const YmEffectSlot& slot : slots) {
            if (!slot.active()) continue;
            // The same test start_drum makes, so a frame naming a missing or empty drum does not
            // count as using the effect.
            if (slot.type == YmEffectType::digidrum &&
                (slot.parameter >= file.drums.size() || file.drums[slot.parameter].empty()))
                continue;  // names no drum: nothing starts
            used |= 1u << static_cast<uint32_t>(slot.type);
        }
    }
    return used;
}

std::string ym_effect_names(uint32_t effects) {
    // Indexed by bit number, so the order must follow the YmEffectType values, with
    // ym_builtin_drums last. Bits 0 and 1 together read "SID voice, digidrums".
    const char* const names[] = {"SID voice", "digidrums", "sinus SID", "sync buzzer", "built-in drums"};
    std::string text;
    for (uint32_t bit = 0; bit < 5; ++bit) {
        if ((effects & (1u << bit)) == 0) continue;
        if (!text.empty()) text += ", ";
        text += names[bit];
    }
    return text;
}
