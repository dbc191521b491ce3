// Turns a readable note list (examples/demo.notes) into a PSG register recording.
// usage: make_demo_psg NOTES OUT.psg
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// In Hz. The notes' tone periods are derived from it, so playback at another clock shifts the
// tuning.
constexpr double ay_clock = 1773450.0;

// The volume starts at start_volume and drops by one every frames_per_step frames until it reaches
// sustain_volume.
struct Voice {
    int start_volume, sustain_volume, frames_per_step;  // a plucked decay
};
// Channel A falls from 13 to 9 in 12 frames, B from 10 to 6 in 4, and C from 14 to 10 in 16.
constexpr Voice voices[3] = {{13, 9, 3}, {10, 6, 1}, {14, 10, 4}};

// -1 holds, -2 silences, otherwise the semitone number (C-0 = 0, A-4 = 57).
int parse_note(const std::string& cell) {
    if (cell == "...") return -1;
    if (cell == "---") return -2;
    static const std::map<std::string, int> names = {{"C-", 0}, {"C#", 1}, {"D-", 2}, {"D#", 3}, {"E-", 4},
                                                     {"F-", 5}, {"F#", 6}, {"G-", 7}, {"G#", 8}, {"A-", 9},
                                                     {"A#", 10}, {"B-", 11}};
    const auto name = names.find(cell.substr(0, 2));
    // The length is tested before cell[2] is looked at. -3 marks a bad note, apart from the hold
    // and silence values, and main stops on it.
    if (cell.size() != 3 || name == names.end() || cell[2] < '0' || cell[2] > '9') return -3;
    // "A-4" gives 4 x 12 + 9 = 57, the note tone_period tunes to 440 Hz.
    return (cell[2] - '0') * 12 + name->second;
}

// The chip divides its clock by 16 times the period. For A-4 that is 1773450 / (16 x 440) = 251.9,
// rounded to 252.
uint16_t tone_period(int note) {
    const double frequency = 440.0 * std::pow(2.0, (note - 57) / 12.0);
    return static_cast<uint16_t>(std::lround(ay_clock / (16.0 * frequency)));
}

}  // namespace

// Reads the whole note list first and builds the recording afterwards, so the order line may stand
// before the patterns it names. The output file is opened last, so a bad list leaves an existing
// one untouched.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: make_demo_psg NOTES OUT.psg\n", stderr);
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "make_demo_psg: cannot read %s\n", argv[1]);
        return 1;
    }
    int speed = 6;
    std::map<std::string, std::vector<std::vector<int>>> patterns;
    std::vector<std::string> order;
    std::string line, current;
    for (int line_number = 1; std::getline(in, line); ++line_number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> cells;
        for (std::string word; words >> word;) cells.push_back(word);
        if (cells.empty()) continue;
        if (cells[0] == "speed" && cells.size() == 2) {
            speed = std::stoi(cells[1]);
        } else if (cells[0] == "pattern" && cells.size() == 2) {
            current = cells[1];
            // A pattern name used again starts afresh instead of adding rows to the first one.
            patterns[current].clear();
        } else if (cells[0] == "end") {
            // With no pattern open, a row of three notes is reported as not understood.
            current.clear();
        } else if (cells[0] == "order") {
            order.assign(cells.begin() + 1, cells.end());
        } else if (!current.empty() && cells.size() == 3) {
            std::vector<int> row;
            for (const std::string& cell : cells) row.push_back(parse_note(cell));
            for (int note : row)
                if (note == -3) {
                    std::fprintf(stderr, "make_demo_psg: line %d: bad note\n", line_number);
                    return 1;
                }
            patterns[current].push_back(row);
        } else {
            std::fprintf(stderr, "make_demo_psg: line %d not understood\n", line_number);
            return 1;
        }
    }

    std::vector<uint8_t> out = {'P', 'S', 'G', 0x1A};
    // The PSG header is 16 bytes long; the rest of it stays zero.
    out.resize(16, 0);
    int registers[14];
    // -1 equals no register value, so the first write to each register always goes out.
    for (int& r : registers) r = -1;
    auto write = [&](int reg, int value) {
        // An unchanged register is left out, since the player keeps its last value.
        if (registers[reg] == value) return;
        registers[reg] = value;
        out.push_back(static_cast<uint8_t>(reg));
        out.push_back(static_cast<uint8_t>(value));
    };
    int note[3] = {-2, -2, -2}, age[3] = {0, 0, 0};
    write(7, 0x38);  // tones on, noise off
    for (const std::string& name : order) {
        const auto pattern = patterns.find(name);
        if (pattern == patterns.end()) {
            std::fprintf(stderr, "make_demo_psg: no pattern %s\n", name.c_str());
            return 1;
        }
        for (const auto& row : pattern->second) {
            for (int c = 0; c < 3; ++c) {
                // A hold leaves the age alone as well, so the decay runs on across rows.
                if (row[c] == -1) continue;
                note[c] = row[c];
                age[c] = 0;
            }
            for (int frame = 0; frame < speed; ++frame) {
                for (int c = 0; c < 3; ++c) {
                    const Voice& voice = voices[c];
                    // Silence is volume 0; the tone registers keep their old period.
                    if (note[c] < 0) {
                        write(8 + c, 0);
                        continue;
                    }
                    const uint16_t period = tone_period(note[c]);
                    write(2 * c, period & 0xFF);
                    write(2 * c + 1, period >> 8);
                    // Whole-number division gives the steps: at age 7 channel A has 13 - 7 / 3 =
                    // 11.
                    const int decayed = voice.start_volume - age[c] / voice.frames_per_step;
                    write(8 + c, decayed > voice.sustain_volume ? decayed : voice.sustain_volume);
                    ++age[c];
                }
                // Ends the frame, and is written even when no register changed, or the song would
                // run short. Register numbers stop at 13, so 0xFF cannot be taken for one.
                out.push_back(0xFF);
            }
        }
    }
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
        std::fprintf(stderr, "make_demo_psg: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fclose(file);
    return 0;
}
