// YM register recordings: the LHA container most of them come in, the versions'
// headers, and the frames as 16 register bytes each. Playing is formats/streams/ym.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/wide_text.h"

enum class YmVersion : uint8_t { ym2, ym3, ym3b, ym5, ym6 };

// Bytes a frame keeps, whatever the version stores: R0-R13, and R14-R15 which
// carry YM5!/YM6! effect counts (0 for the older versions).
constexpr uint32_t ym_frame_bytes = 16;

// Unpacked archives stated larger than this (hours of frames) are refused unread.
constexpr uint32_t ym_largest_unpacked = 64u << 20;

// YM5!/YM6! attribute bits.
constexpr uint32_t ym_interleaved = 1u << 0;
constexpr uint32_t ym_signed_drums = 1u << 1;
constexpr uint32_t ym_four_bit_drums = 1u << 2;

struct YmFile {
    YmVersion version = YmVersion::ym3;
    uint32_t frame_count = 0;
    uint32_t loop_frame = 0;  // always a frame the file has
    uint32_t chip_clock = 2000000;
    uint32_t frame_rate = 50;
    uint32_t attributes = 0;
    std::vector<std::vector<uint8_t>> drums;
    WideString name, author, comment;
    std::vector<uint8_t> frames;  // frame f's register r at f * ym_frame_bytes + r
    std::string refusal;          // why the file is not played; empty when it is

    const uint8_t* frame(uint32_t f) const { return frames.data() + static_cast<std::size_t>(f) * ym_frame_bytes; }
};

// Whether the bytes are a YM file of any version, bare or in an LHA archive,
// including the variants that are refused; reads at most the first member's
// first bytes.
bool ym_recognised(const uint8_t* bytes, uint32_t size);

// Reads the whole file; on damage or an unplayable variant, `refusal` says why
// and nothing else is filled in.
YmFile ym_read_file(const uint8_t* bytes, uint32_t size);

// CRC-16 as LHA archives check their members (polynomial 0x8005, reflected).
uint16_t lha_crc16(const uint8_t* bytes, std::size_t size);

// ---- Special effects carried in the frames ------------------------------------

enum class YmEffectType : uint8_t { sid, digidrum, sinus_sid, sync_buzzer };

// One effect slot of a frame as stored: YM6! has two general slots, YM5! a SID
// slot and a drum slot.
struct YmEffectSlot {
    YmEffectType type = YmEffectType::sid;
    uint8_t voice = 0;       // 0 none, 1-3 = A-C
    uint8_t prescaler = 0;   // index 0-7 into the timer's divisors; 0 = stopped
    uint8_t count = 0;       // timer count; 0 = stopped
    uint8_t parameter = 0;   // from the named voice's volume byte

    // Voice 0, a stopped timer: the slot does nothing in its frame.
    bool active() const { return voice != 0 && prescaler != 0 && count != 0; }
};

// The two slots of frame `f` (YM5!/YM6! only; other versions have none).
void ym_effect_slots(const YmFile& file, uint32_t f, YmEffectSlot slots[2]);

// Bits of the effects a file's frames start (1 << YmEffectType), plus the
// built-in drums of YM2! files.
constexpr uint32_t ym_builtin_drums = 1u << 4;
uint32_t ym_effects_used(const YmFile& file);
// "SID voice, digidrums, ...", or empty.
std::string ym_effect_names(uint32_t effects);
