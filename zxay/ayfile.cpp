// .ay file loading: the header and song list, the memory image with its driver
// stub, and the start registers.
#include "zxay/ayfile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "core/module_bytes.h"

namespace {

// Every .ay file starts "ZXAY" and its kind; only EMUL songs are Z80 programs.
constexpr char family[] = "ZXAY";
constexpr std::size_t family_size = 4;
constexpr char signature[] = "ZXAYEMUL";
constexpr std::size_t signature_size = 8;

std::optional<uint32_t> fixed_fill_seed;

// The file's bytes by signed position: relative pointers may lead anywhere, and
// whatever lies outside the file reads as zero.
struct AyFileBytes {
    ModuleBytes bytes;

    AyFileBytes(const uint8_t* data, std::size_t size) : bytes(data, size) {}
    explicit AyFileBytes(const Song& song)
        : bytes(song.file_data.data(), std::min<std::size_t>(song.file_size, song.file_data.size())) {}

    int64_t size() const { return static_cast<int64_t>(bytes.size); }
    uint8_t at(int64_t position) const {
        return position >= 0 && position < size() ? bytes.data[position] : 0;
    }
    // Numbers in .ay files are big-endian.
    uint16_t word(int64_t position) const {
        return static_cast<uint16_t>((at(position) << 8) | at(position + 1));
    }
    // A signed offset from the pointer field's own position.
    int64_t pointer(int64_t field) const { return field + static_cast<int16_t>(word(field)); }
    // A zero-terminated text; the end of the file ends it too.
    WideString text(int64_t position) const {
        if (position < 0 || position >= size()) return WideString();
        const uint8_t* start = bytes.data + position;
        const auto count = static_cast<std::size_t>(size() - position);
        const void* zero = std::memchr(start, 0, count);
        return text_field_to_wide(start, zero != nullptr ? static_cast<const uint8_t*>(zero) - start : count);
    }
};

bool has_signature(const Song& song) {
    return ayfile_detect(song.file_data.data(),
                         static_cast<uint32_t>(std::min<std::size_t>(song.file_size, song.file_data.size())));
}

// Every entry of the song list; false if the records cannot be allocated.
bool parse_songs(const AyFileBytes& file, std::vector<AyFileSong>& songs) {
    const int song_count = file.at(16) + 1;
    const int64_t list = file.pointer(18);
    try {
        songs.reserve(static_cast<std::size_t>(song_count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < song_count; ++i) {
        const int64_t entry = list + 4 * i;
        AyFileSong song;
        song.name_position = file.pointer(entry);
        song.data_position = file.pointer(entry + 2);
        song.length = file.word(song.data_position + 4);
        song.fade_length = file.word(song.data_position + 6);
        song.points_position = file.pointer(song.data_position + 10);
        song.blocks_position = file.pointer(song.data_position + 12);
        songs.push_back(song);
    }
    return true;
}

int32_t frames_of(const AyFileSong& song) {
    return song.length != 0 ? song.length : ayfile_default_length;
}

void put_word_le(std::vector<uint8_t>& memory, std::size_t address, uint16_t value) {
    memory[address] = value & 0xFF;
    memory[address + 1] = value >> 8;
}

}  // namespace

void ayfile_set_fill_seed(std::optional<uint32_t> seed) { fixed_fill_seed = seed; }

bool ayfile_detect(const uint8_t* bytes, uint32_t size) {
    return size >= signature_size && std::memcmp(bytes, signature, signature_size) == 0;
}

std::string ayfile_kind_refusal(const uint8_t* bytes, uint32_t size) {
    if (size < signature_size || std::memcmp(bytes, family, family_size) != 0 || ayfile_detect(bytes, size)) return {};
    std::string kind(family);
    for (std::size_t i = family_size; i < signature_size; ++i)
        kind.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?');
    return kind + " .ay files are not supported: only ZXAYEMUL songs, which are Z80 programs, are played";
}

void ayfile_load_memory(Song& song, const AyFileSong& chosen) {
    const AyFileBytes file(song);
    std::vector<uint8_t>& memory = song.module;
    std::fill_n(memory.begin(), std::min<std::size_t>(song.module_size, memory.size()), 0);

    // What a player finds in the "ROM" it was never meant to read.
    std::mt19937 generator(fixed_fill_seed ? *fixed_fill_seed : song.rom_fill_seed);
    for (std::size_t address = 0x0100; address < 0x4000; ++address) memory[address] = generator() & 0xFF;
    std::fill(memory.begin(), memory.begin() + 0x0100, 0xC9);  // RET
    std::fill(memory.begin() + 0x4000, memory.begin() + 0x10000, 0x00);
    memory[0x0038] = 0xFB;  // IM 1 handler: EI, then the RET at 0x0039

    const int64_t points = chosen.points_position;
    const uint16_t stack = file.word(points);
    uint16_t init = file.word(points + 2);
    const uint16_t interrupt = file.word(points + 4);
    // No init routine: start at the first block (0 when there is none).
    if (init == 0) init = file.word(chosen.blocks_position);

    if (interrupt == 0) {
        // The song's code installs its own IM 2 handler.
        static constexpr uint8_t im2_driver[] = {0xF3, 0xCD, 0, 0, 0xED, 0x5E, 0xFB, 0x76, 0x18, 0xFA};
        std::copy(std::begin(im2_driver), std::end(im2_driver), memory.begin());
    } else {
        static constexpr uint8_t im1_driver[] = {0xF3, 0xCD, 0, 0, 0xED, 0x56, 0xFB,
                                                 0x76, 0xCD, 0, 0, 0x18, 0xF7};
        std::copy(std::begin(im1_driver), std::end(im1_driver), memory.begin());
        put_word_le(memory, 0x0009, interrupt);
    }
    put_word_le(memory, 0x0002, init);

    // Blocks in list order, later ones overwriting earlier ones; each cut to the
    // file and to the top of memory. The list ends at an address of 0, at the
    // latest past the end of the file, where everything reads as zero.
    for (int64_t record = chosen.blocks_position;; record += 6) {
        const uint16_t address = file.word(record);
        if (address == 0) break;
        const uint16_t length = file.word(record + 2);
        const int64_t data = file.pointer(record + 4);
        if (data < 0 || data >= file.size()) continue;
        const int64_t count = std::min<int64_t>({length, file.size() - data, 0x10000 - address});
        std::copy_n(file.bytes.data + data, count, memory.begin() + address);
    }

    Z80EX_CONTEXT* cpu = song.z80.get();
    const int64_t data = chosen.data_position;
    const uint16_t pair = static_cast<uint16_t>((file.at(data + 8) << 8) | file.at(data + 9));
    for (Z80_REG_T reg : {regAF, regBC, regDE, regHL, regAF_, regBC_, regDE_, regHL_, regIX, regIY})
        z80ex_set_reg(cpu, reg, pair);
    z80ex_set_reg(cpu, regSP, stack);
    z80ex_set_reg(cpu, regI, 0);
}

void ayfile_init_player(Song& song) {
    // Taken by its extension, an .ay file of another kind is refused, not run as raw code.
    song.refusal = ayfile_kind_refusal(song.file_data.data(),
                                       static_cast<uint32_t>(std::min<std::size_t>(song.file_size, song.file_data.size())));
    if (!song.refusal.empty()) return;
    // Without a Z80 the loader refuses the song.
    if (!z80_machine_create(song)) return;
    // A file chosen by its extension alone runs its raw bytes from address 0.
    if (has_signature(song)) {
        const AyFileBytes file(song);
        std::vector<AyFileSong> songs;
        // A track the list does not have lays nothing out; the loader refuses it.
        if (parse_songs(file, songs) && song.track >= 0 && static_cast<std::size_t>(song.track) < songs.size())
            ayfile_load_memory(song, songs[static_cast<std::size_t>(song.track)]);
    }
    ay_chip_reset(song.chips[0]);
    ay_chip_configure(&song, song.chips[0]);
}

void ayfile_read_info(Song& song) {
    if (!has_signature(song)) return;
    const AyFileBytes file(song);
    std::vector<AyFileSong> songs;
    if (!parse_songs(file, songs)) return;
    song.track_count = static_cast<int32_t>(songs.size());
    if (song.track < 0 || song.track >= song.track_count) return;
    const AyFileSong& chosen = songs[static_cast<std::size_t>(song.track)];
    song.length = frames_of(chosen);
    wide_assign(song.name, file.text(chosen.name_position));
    wide_assign(song.author, file.text(file.pointer(12)));
}

std::vector<AyFileTrack> ayfile_tracks(const uint8_t* bytes, uint32_t size) {
    std::vector<AyFileTrack> tracks;
    if (!ayfile_detect(bytes, size)) return tracks;
    const AyFileBytes file(bytes, size);
    std::vector<AyFileSong> songs;
    if (!parse_songs(file, songs)) return tracks;
    for (std::size_t i = 0; i < songs.size(); ++i)
        tracks.push_back({static_cast<int32_t>(i), file.text(songs[i].name_position), frames_of(songs[i])});
    return tracks;
}

void ayfile_cleanup_player(Song& song) {
    if (song.z80) {
        z80ex_reset(song.z80.get());
        song.z80.reset();
    }
}
