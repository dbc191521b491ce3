// quibel convert: a small tree of songs built here, converted to every format
// and read back with libsndfile; naming, shards, threads, interrupts, refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quibel/quibel.h"
#include "test_support.h"
#include "tools/quibel/sound_file.h"
#include "ym_builder.h"

namespace fs = std::filesystem;

namespace {

using test_support::sanitized;

using Bytes = std::vector<uint8_t>;

// A file that is missing or cannot be opened reads as no bytes, with no error, so callers find out
// through their own comparison.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& path) {
    const Bytes bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// Makes the missing parent folders and replaces an existing file. The stream is a temporary, so
// the data is flushed and closed when the statement ends, before a test starts a process that
// reads it.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A PSG recording of `frames` frames with a tone on channel A that steps each frame.
Bytes psg_song(int frames) {
    // The header is 16 bytes, the signature and then zeros; each frame adds 7 more, so 60 frames
    // make 436 bytes.
    Bytes song(16, 0);
    song[0] = 'P', song[1] = 'S', song[2] = 'G', song[3] = 0x1A;
    for (int f = 0; f < frames; ++f) {
        song.push_back(0xFF);
        // After the 0xFF that starts a frame come register and value pairs: register 0 is A's fine
        // period, 7 the mixer with only bit 0 clear (tone A on), 8 A's full volume. The period
        // runs from 0x40 to 0x7F and starts over at frame 64, which keeps the value a byte.
        for (int b : {0x00, 0x40 + f % 64, 0x07, 0x3E, 0x08, 0x0F}) song.push_back(static_cast<uint8_t>(b));
    }
    return song;
}

// A YM6 file with texts, a loop frame and a tone on channel B.
Bytes ym_song(int frames, uint32_t loop, const std::string& name, const std::string& author,
              const std::string& comment) {
    ym_builder::Ym5 ym;
    for (int f = 0; f < frames; ++f) {
        ym_builder::Registers r = ym_builder::frame(0);
        // B's fine period steps through 0x30 to 0x4F. Mixer value 0x3D clears only bit 1, tone B,
        // and register 9 is B's volume.
        r[2] = static_cast<uint8_t>(0x30 + f % 32);
        r[7] = 0x3D;
        r[9] = 0x0C;
        ym.frames.push_back(r);
    }
    ym.loop = loop;
    ym.name = name, ym.author = author, ym.comment = comment;
    return ym.bytes();
}

// An .ay file of several songs of `lengths` frames, each a silent player (RET).
Bytes ay_songs(const std::vector<std::string>& names, const std::vector<uint16_t>& lengths,
               const std::string& author) {
    Bytes out;
    auto byte = [&](unsigned v) { out.push_back(static_cast<uint8_t>(v)); };
    // Words in this format are stored high byte first.
    auto word = [&](unsigned v) { byte(v >> 8), byte(v & 0xFF); };
    // Reserves a zero word and returns its position, to be filled by point() once its target is
    // about to be written. A field never pointed stays zero.
    auto field = [&] { const std::size_t at = out.size(); word(0); return at; };
    auto point = [&](std::size_t at) {  // fields hold signed offsets from themselves
        // The target is whatever is appended next, so point() has to run directly before it. The
        // author field is at 12 and the text starts at 20, so it gets 8, stored as 00 08.
        const auto offset = static_cast<uint16_t>(out.size() - at);
        out[at] = static_cast<uint8_t>(offset >> 8), out[at + 1] = static_cast<uint8_t>(offset);
    };
    auto text = [&](const std::string& s) {
        for (char c : s) byte(static_cast<uint8_t>(c));
        byte(0);
    };
    for (char c : std::string("ZXAYEMUL")) byte(static_cast<uint8_t>(c));
    byte(0), byte(0);
    field();
    const std::size_t author_field = field();
    field();
    // The count is stored less one: three songs give 2. The zero after it is the first song's
    // index.
    byte(names.size() - 1), byte(0);
    const std::size_t list_field = field();
    point(author_field), text(author);
    point(list_field);
    std::vector<std::size_t> entries;
    // Reserves all entries, a name field and a data field each, before any song's data is added,
    // because the list must be contiguous. Only the name's position is kept; the data field lies 2
    // bytes further.
    for (std::size_t i = 0; i < names.size(); ++i) entries.push_back(field()), field();
    for (std::size_t i = 0; i < names.size(); ++i) {
        point(entries[i]), text(names[i]);
        point(entries[i] + 2);
        // The channel order, the length in frames, a zero fade length and two zero register bytes.
        byte(0), byte(1), byte(2), byte(3), word(lengths[i]), word(0), byte(0), byte(0);
        const std::size_t points_field = field(), blocks_field = field();
        // The stack, then the init and interrupt addresses. Both are 0x8000, where the only block
        // puts its single byte, so each call returns at once.
        point(points_field), word(0xF000), word(0x8000), word(0x8000);
        point(blocks_field), word(0x8000), word(1);
        // The block's data offset comes after its address and length; the zero word below ends the
        // block list, and only then may the data byte follow.
        const std::size_t data_field = field();
        word(0);
        point(data_field), byte(0xC9);
    }
    return out;
}

// A decoded file. The samples are interleaved, a frame is one sample per channel, and a text the
// file lacks has no entry in tags. When opened is false the rest is still at its defaults.
struct Sound {
    bool opened = false;
    int channels = 0, rate = 0;
    int64_t frames = 0;
    std::vector<int16_t> samples;
    std::map<int, std::string> tags;
};

Sound read_sound(const fs::path& path) {
    Sound sound;
    // libsndfile wants the info zeroed before a file is opened for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return sound;
    sound.opened = true;
    sound.channels = info.channels, sound.rate = info.samplerate;
    std::vector<int16_t> block(4096 * static_cast<std::size_t>(info.channels));
    // sf_readf_short counts frames, not samples, hence the factor of channels here and in the
    // buffer's size. Zero ends the loop.
    for (sf_count_t got; (got = sf_readf_short(file, block.data(), 4096)) > 0;)
        sound.samples.insert(sound.samples.end(), block.begin(), block.begin() + got * info.channels);
    // Counted from what was decoded, not taken from the header, so padding or a short file shows.
    // The maximum avoids a division by zero.
    sound.frames = static_cast<int64_t>(sound.samples.size()) / std::max(info.channels, 1);
    for (int kind : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_SOFTWARE, SF_STR_TRACKNUMBER})
        if (const char* text = sf_get_string(file, kind)) sound.tags[kind] = text;
    sf_close(file);
    return sound;
}

// A missing text and an empty one both come back as "", so a test that must tell them apart looks
// at tags itself.
std::string tag(const Sound& sound, int kind) {
    const auto found = sound.tags.find(kind);
    return found == sound.tags.end() ? "" : found->second;
}

// Joins little-endian byte pairs: 34 12 becomes 0x1234 and FF FF becomes -1. An odd last byte is
// dropped.
std::vector<int16_t> as_samples(const Bytes& raw) {
    std::vector<int16_t> samples(raw.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    return samples;
}

// Every regular file below `root`, relative, with its bytes.
std::map<std::string, Bytes> tree(const fs::path& root) {
    std::map<std::string, Bytes> files;
    // A folder that was never made counts as an empty tree, which lets tests ask for "no files"
    // without caring whether the folder exists.
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = read_bytes(entry.path());
    return files;
}

// Quotes for the shell, so spaces and most special characters pass unchanged; the text itself must
// hold no single quote.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Gives each test a scratch folder of its own with the same small tree of inputs. Tests run the
// command through convert(), which works inside that folder, and then look at the files, the JSON
// report and stderr_ it left there.
class Convert : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::scratch_path("convert_" +
                                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted earlier run may have left, since existing outputs would change
        // the results.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The tree: two songs that meet on one name, a nested song that loops, a
        // file of three songs, and a text that is no song.
        write_bytes(dir_ / "tree/tune.psg", psg_song(60));
        // Shares its stem with tune.psg, so both outputs must keep the input's extension, as in
        // tune.ym.flac. Converted alone it becomes plain tune.flac.
        write_bytes(dir_ / "tree/tune.ym", ym_song(80, 20, "Tagged Tune", "Some Author", "With a comment"));
        write_bytes(dir_ / "tree/nested/deeper/loop.ym", ym_song(100, 50, "Loop", "Looper", ""));
        // Three different lengths, so a mix-up between the songs shows in the sizes of the
        // outputs.
        write_bytes(dir_ / "tree/songs.ay", ay_songs({"First", "Second", "Third"}, {25, 30, 35}, "Composer"));
        write_bytes(dir_ / "tree/notes.txt", Bytes{'n', 'o', 't', 'e', 's', '\n'});
    }
    void TearDown() override {
        std::error_code ignored;
        // The calls that take an error code keep a failed cleanup from throwing out of the
        // teardown.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    // Runs `quibel convert ARGS` in the scratch folder; returns its exit status.
    int convert(const std::string& args, const std::string& launcher = "") {
        // Changes folder first, so paths in args, messages and reports are relative to the scratch
        // folder. args goes in unquoted for the shell to split, and a launcher must end with a
        // space because the program's path follows directly.
        const std::string command = "cd " + quoted(dir_.string()) + " && " + launcher +
                                    quoted((test_support::bin_dir() / "quibel").string()) + " convert " + args +
                                    " </dev/null >stdout.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        // Replaced at every run, so messages must be checked before the next call.
        stderr_ = read_text(dir_ / "stderr.txt");
        // -1 stands for a shell that did not exit normally and equals none of the statuses the
        // tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The converter's raw PCM of `input` (song 0) at the rate and factor given.
    Bytes converter_pcm(const fs::path& input, const std::string& options) {
        // One fixed name, overwritten by each call; the bytes are returned, so earlier results
        // stay valid.
        const fs::path raw = dir_ / "converter.raw";
        const std::string command = quoted((test_support::bin_dir() / "quibel_converter").string()) + " " + options +
                                    " " + quoted(input.string()) + " " + quoted(raw.string()) + " 2>/dev/null";
        // An ASSERT would not compile in a function that returns a value. After a failure the read
        // still happens and the caller's comparison fails too.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_bytes(raw);
    }

    // Parses without exceptions: a missing or broken report yields a discarded value, for which
    // is_object() is false.
    nlohmann::json report(const std::string& name = "report.json") {
        return nlohmann::json::parse(read_text(dir_ / name), nullptr, false);
    }

    fs::path dir_;
    std::string stderr_;
};

// Paths without the new extension. Songs of one file are numbered from 01, the two tunes keep
// their old extension because their names collide, and notes.txt yields nothing.
const std::vector<std::string> tree_outputs = {
    "nested/deeper/loop", "songs.01", "songs.02", "songs.03", "tune.psg", "tune.ym"};

// One format's expectations. With lossless set, the samples must equal the WAV's; otherwise only
// the length can be compared, and only at the same rate.
struct FormatCase {
    const char* format;
    const char* extension;
    int rate;
    bool lossless;
};

// Every format: the outputs' names, channels, rate and length, the samples of
// the lossless ones, and the tags.
TEST_F(Convert, TreeToEveryFormat) {
    const FormatCase cases[] = {
        {"wav", ".wav", 22050, true},  {"flac", ".flac", 22050, true}, {"ogg", ".ogg", 22050, false},
        {"opus", ".opus", 48000, false}, {"mp3", ".mp3", 22050, false},
    };
    std::map<std::string, std::vector<int16_t>> wav_samples;
    for (const FormatCase& c : cases) {
        const std::string out = std::string("out_") + c.format;
        const std::string rate = c.rate == 48000 ? "" : " -r " + std::to_string(c.rate);
        ASSERT_EQ(convert(std::string("-q -f ") + c.format + rate + " -os 1 -o " + out + " --report " + out +
                          ".json tree"),
                  0)
            << stderr_;
        std::set<std::string> expected;
        for (const std::string& name : tree_outputs) expected.insert(name + c.extension);
        std::set<std::string> found;
        for (const auto& [name, bytes] : tree(dir_ / out)) found.insert(name);
        EXPECT_EQ(found, expected) << c.format;

        const nlohmann::json r = report(out + ".json");
        ASSERT_TRUE(r.is_object()) << c.format;
        std::map<std::string, std::string> status_of;
        for (const auto& record : r["records"])
            status_of[fs::path(record["input"].get<std::string>()).filename().string() +
                      (record.contains("track") ? std::to_string(record["track"].get<int>()) : "")] = record["status"];
        EXPECT_EQ(status_of["notes.txt"], "not a song");
        EXPECT_EQ(status_of["tune.psg"], "ok");
        EXPECT_EQ(status_of["songs.ay2"], "ok");
        EXPECT_EQ(r["totals"]["ok"], 6);
        EXPECT_EQ(r["totals"]["not a song"], 1);

        for (const std::string& name : tree_outputs) {
            const fs::path path = dir_ / out / (name + c.extension);
            const Sound sound = read_sound(path);
            ASSERT_TRUE(sound.opened) << path;
            EXPECT_EQ(sound.channels, 2) << path;
            EXPECT_EQ(sound.rate, c.rate) << path;
            if (std::string(c.format) != "mp3") {
                // libsndfile may add its own name after ours.
                EXPECT_EQ(tag(sound, SF_STR_SOFTWARE).rfind(std::string("quibel ") + quibel_version(), 0), 0u) << path;
            }
            if (std::string(c.format) == "wav") wav_samples[name] = sound.samples;
            if (c.lossless && wav_samples.count(name)) {
                EXPECT_EQ(sound.samples, wav_samples[name]) << path;
            } else if (c.rate == 22050) {
                // Lossy coders may pad their last block; the length stays within one.
                EXPECT_NEAR(static_cast<double>(sound.frames), wav_samples[name].size() / 2.0, 1152) << path;
            }
        }
        const Sound tagged = read_sound(dir_ / out / (std::string("tune.ym") + c.extension));
        const Sound second = read_sound(dir_ / out / (std::string("songs.02") + c.extension));
        if (std::string(c.format) == "mp3") {
            // libsndfile reads no ID3 texts back, and the encoder writes an ID3v1
            // tag at the end of a file this short: find the texts in the bytes.
            const Bytes bytes = read_bytes(dir_ / out / "tune.ym.mp3");
            const std::string text(bytes.begin(), bytes.end());
            for (const char* value : {"Tagged Tune", "Some Author", "With a comment"})
                EXPECT_NE(text.find(value), std::string::npos) << value;
            continue;
        }
        EXPECT_EQ(tag(tagged, SF_STR_TITLE), "Tagged Tune") << c.format;
        EXPECT_EQ(tag(tagged, SF_STR_ARTIST), "Some Author") << c.format;
        EXPECT_EQ(tag(tagged, SF_STR_COMMENT), "With a comment")
            << c.format;
        EXPECT_EQ(tag(second, SF_STR_TITLE), "Second") << c.format;
        EXPECT_EQ(tag(second, SF_STR_ARTIST), "Composer") << c.format;
        if (std::string(c.format) != "wav") {  // the INFO chunk has no track field
            EXPECT_EQ(tag(second, SF_STR_TRACKNUMBER), "2") << c.format;
        }
        const Sound untitled = read_sound(dir_ / out / (std::string("tune.psg") + c.extension));
        EXPECT_EQ(untitled.tags.count(SF_STR_ARTIST), 0u) << "an empty text writes no tag";
        EXPECT_EQ(tag(untitled, SF_STR_TITLE), "tune") << "a song without a title is tagged with its file's stem";
    }

    // The WAV samples are the converter's bytes, for one pass of song 0.
    const std::map<std::string, std::string> inputs = {{"tune.psg", "tree/tune.psg"},
                                                       {"tune.ym", "tree/tune.ym"},
                                                       {"nested/deeper/loop", "tree/nested/deeper/loop.ym"},
                                                       {"songs.01", "tree/songs.ay"}};
    for (const auto& [name, input] : inputs)
        EXPECT_EQ(wav_samples[name], as_samples(converter_pcm(dir_ / input, "-r 22050 -os 1"))) << name;
    // The songs of the .ay file have their own lengths (25, 30, 35 frames).
    EXPECT_LT(wav_samples["songs.01"].size(), wav_samples["songs.02"].size());
    EXPECT_LT(wav_samples["songs.02"].size(), wav_samples["songs.03"].size());
}

// Each layout's samples are the library's for that layout; mono is one channel.
TEST_F(Convert, LayoutsAreTheLibrarysLayouts) {
    const std::pair<const char*, int32_t> layouts[] = {{"abc", QUIBEL_LAYOUT_ABC}, {"acb", QUIBEL_LAYOUT_ACB},
                                                       {"bac", QUIBEL_LAYOUT_BAC}, {"bca", QUIBEL_LAYOUT_BCA},
                                                       {"cab", QUIBEL_LAYOUT_CAB}, {"cba", QUIBEL_LAYOUT_CBA},
                                                       {"mono", QUIBEL_LAYOUT_MONO}};
    for (const auto& [name, layout] : layouts) {
        // The folder is named after the layout, so no run finds an output of another. A single
        // input has no name to collide with and becomes tune.wav.
        ASSERT_EQ(convert(std::string("-q -f wav -o ") + name + " --layout " + name + " tree/tune.ym"), 0) << stderr_;
        const Sound sound = read_sound(dir_ / name / "tune.wav");
        // Everything but the layout stays zero, the library's defaults. The command gets no rate
        // or factor either, so this also pins that both sides have the same defaults.
        quibel_settings settings{};
        settings.layout = layout;
        quibel_song* song = nullptr;
        ASSERT_EQ(quibel_open_file((dir_ / "tree/tune.ym").c_str(), &settings, &song), QUIBEL_OK);
        const int channels = layout == QUIBEL_LAYOUT_MONO ? 1 : 2;
        std::vector<int16_t> expected, block(1024 * channels);
        // quibel_render counts frames, so 1024 of them fill the block for one or two channels.
        // Zero ends the song, and a negative result would end the loop as well.
        for (long got; (got = quibel_render(song, block.data(), 1024)) > 0;)
            expected.insert(expected.end(), block.begin(), block.begin() + got * channels);
        quibel_close(song);
        EXPECT_EQ(sound.channels, channels) << name;
        EXPECT_EQ(sound.samples, expected) << name;
    }
}

// Shards split the list with no overlap and no gap, and agree on the names.
TEST_F(Convert, ShardsCoverEveryInputOnce) {
    ASSERT_EQ(convert("-q -o whole tree"), 0) << stderr_;
    std::map<std::string, Bytes> together;
    // A multiset keeps repeats, so a song handled by two shards is counted twice instead of
    // vanishing into one entry.
    std::multiset<std::string> inputs;
    for (int k = 1; k <= 3; ++k) {
        const std::string shard = std::to_string(k) + "/3";
        // All three shards write into the same folder, so their combined result can be compared
        // with the single run.
        ASSERT_EQ(convert("-q -o shards --shard " + shard + " --report shard" + std::to_string(k) + ".json tree"), 0)
            << stderr_;
        const nlohmann::json r = report("shard" + std::to_string(k) + ".json");
        for (const auto& record : r["records"])
            inputs.insert(record["input"].get<std::string>() +
                          (record.contains("track") ? "#" + std::to_string(record["track"].get<int>()) : ""));
    }
    // Compares names and bytes. The colliding tunes must keep their extensions even if they fall
    // into different shards, so names have to be settled over the full list before it is split.
    EXPECT_EQ(tree(dir_ / "shards"), tree(dir_ / "whole"));
    EXPECT_EQ(inputs.size(), 7u);  // five files, one of them three songs
    for (const std::string& input : inputs) EXPECT_EQ(inputs.count(input), 1u) << input;
}

// The same bytes whatever the number of threads. The MP3 encoder reads memory
// it never set (valgrind shows it inside lame_encode_buffer_interleaved), so
// its files differ from run to run even on one thread: they are compared by length.
TEST_F(Convert, SameFilesWhateverTheThreads) {
    for (const char* format : {"flac", "wav", "ogg", "opus", "mp3"}) {
        const std::string f = format;
        ASSERT_EQ(convert("-q -j 1 -f " + f + " -o one_" + f + " tree"), 0) << stderr_;
        ASSERT_EQ(convert("-q -j 8 -f " + f + " -o eight_" + f + " tree"), 0) << stderr_;
        const auto one = tree(dir_ / ("one_" + f)), eight = tree(dir_ / ("eight_" + f));
        // Guards the loop below, which would pass without checking anything if the first run had
        // written no files.
        EXPECT_EQ(one.size(), tree_outputs.size()) << f;
        for (const auto& [name, bytes] : one) {
            ASSERT_TRUE(eight.count(name)) << name;
            // EXPECT_TRUE on the comparison makes a mismatch print the file's name and not its
            // whole contents.
            if (f == "mp3")
                EXPECT_EQ(read_sound(dir_ / ("one_" + f) / name).frames, read_sound(dir_ / ("eight_" + f) / name).frames);
            else
                EXPECT_TRUE(eight.at(name) == bytes) << name;
        }
    }
}

// An output that exists is left alone unless --overwrite; then it is replaced.
TEST_F(Convert, ExistingOutputs) {
    // Not a valid FLAC file, so the text tells an untouched file from a replaced one, and after
    // --overwrite a successful open proves the replacement.
    write_bytes(dir_ / "out/tune.psg.flac", Bytes{'k', 'e', 'e', 'p'});
    // An output that already exists is no failure: the status is still 0 and only the report
    // mentions it.
    ASSERT_EQ(convert("-q -o out --report r.json tree"), 0) << stderr_;
    EXPECT_EQ(read_text(dir_ / "out/tune.psg.flac"), "keep");
    int exists = 0;
    const nlohmann::json r = report("r.json");
    for (const auto& record : r["records"])
        if (record["status"] == "exists") {
            ++exists;
            EXPECT_EQ(record["output"], "out/tune.psg.flac");
        }
    EXPECT_EQ(exists, 1);
    ASSERT_EQ(convert("-q -o out --overwrite --report r.json tree"), 0) << stderr_;
    EXPECT_TRUE(read_sound(dir_ / "out/tune.psg.flac").opened);
    // All six count as ok, including the five that the first run had written itself.
    EXPECT_EQ(report("r.json")["totals"]["ok"], 6);
}

// Files that fail are errors of their own; the others are converted.
TEST_F(Convert, FailuresOfOneFile) {
    // A regular file where a folder would be needed, so no folder can be made below it.
    write_bytes(dir_ / "blocker", Bytes{'x'});
    struct Case {
        const char* what;
        std::string args;
        const char* message;
    };
    // Each case's options come after "-o out_fail", so a case with its own -o replaces that
    // target. notes.txt is an error here because it is named outright; found while walking a
    // folder it is merely "not a song". Tracks count from 0, so 3 is past a file of three songs.
    const Case cases[] = {
        {"a named file that is no song", "tree/notes.txt tree/tune.psg", "notes.txt"},
        {"a missing input", "missing.pt3 tree/tune.psg", "missing.pt3"},
        {"a target under a file", "-o blocker/out tree/tune.psg", "not a folder"},
        {"a path too long", "-o " + std::string(300, 'd') + " tree/tune.psg", "too long"},
        {"a song past the file's songs", "--track 3 tree/songs.ay", "past"},
    };
    for (const Case& c : cases) {
        // Status 1 stands for files that failed, as opposed to 2 for a bad command line.
        EXPECT_EQ(convert("-q -o out_fail " + c.args), 1) << c.what;
        EXPECT_NE(stderr_.find(c.message), std::string::npos) << c.what << ": " << stderr_;
    }
    // The song beside each failure was converted.
    EXPECT_TRUE(read_sound(dir_ / "out_fail/tune.flac").opened);
}

// A folder that cannot be written in. Permission bits do not stop root, so a
// root run converts as the unprivileged user (when setpriv is there to switch).
TEST_F(Convert, ReadOnlyFolder) {
    std::string as_user;
    if (::geteuid() == 0) {
        // Tries the switch with a harmless command first, so a missing setpriv or a refused switch
        // skips the test rather than failing it.
        if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
            GTEST_SKIP() << "running as root without setpriv: a read-only folder is writable";
        // The shell, still root, opens stdout.txt and stderr.txt; only the converter after this
        // prefix runs as the other user.
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    fs::create_directories(dir_ / "locked");
    // In a root run the owner is root, so taking write permission from group and others is enough
    // to stop the other user.
    fs::permissions(dir_ / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    // Otherwise the test's own user is the owner and must lose the write bit. Read and execute
    // stay, so that the folder can still be listed below.
    if (as_user.empty()) fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(convert("-q -o locked tree/tune.psg tree/songs.ay", as_user), 1);
    EXPECT_NE(stderr_.find("cannot write in locked"), std::string::npos) << stderr_;
    EXPECT_TRUE(tree(dir_ / "locked").empty());
}

// --track picks one song; --loops, --fade and --max-minutes shape the length.
TEST_F(Convert, TrackAndLength) {
    ASSERT_EQ(convert("-q -f wav -o track --track 1 tree/songs.ay"), 0) << stderr_;
    EXPECT_EQ(tree(dir_ / "track").size(), 1u);
    EXPECT_EQ(tag(read_sound(dir_ / "track/songs.02.wav"), SF_STR_TITLE), "Second");

    const std::string song = "tree/nested/deeper/loop.ym";  // 100 frames, loop from 50: 2 s, then 1 s a loop
    ASSERT_EQ(convert("-q -f wav -r 8000 -o pass " + song), 0) << stderr_;
    ASSERT_EQ(convert("-q -f wav -r 8000 -o loops --loops 2 " + song), 0) << stderr_;
    ASSERT_EQ(convert("-q -f wav -r 8000 -o faded --loops 2 --fade 1.5 " + song), 0) << stderr_;
    ASSERT_EQ(convert("-q -f wav -r 8000 -o pass_faded --fade 1.5 " + song), 0) << stderr_;
    const Sound pass = read_sound(dir_ / "pass/loop.wav"), loops = read_sound(dir_ / "loops/loop.wav");
    const Sound faded = read_sound(dir_ / "faded/loop.wav"), pass_faded = read_sound(dir_ / "pass_faded/loop.wav");
    EXPECT_NEAR(pass.frames, 16000, 200);
    EXPECT_NEAR(loops.frames, 32000, 400);
    // The last 1.5 s (12000 frames) fade, and nothing before them changes.
    const auto expect_faded_end = [](const Sound& plain, const Sound& faded_end, const char* what) {
        ASSERT_EQ(faded_end.frames, plain.frames) << what;
        const std::size_t fade_start = static_cast<std::size_t>(plain.frames - 12000) * 2;
        EXPECT_TRUE(std::equal(plain.samples.begin(), plain.samples.begin() + fade_start, faded_end.samples.begin()))
            << what;
        EXPECT_NE(faded_end.samples, plain.samples) << what;
        for (std::size_t i = faded_end.samples.size() - 20; i < faded_end.samples.size(); ++i)
            EXPECT_LE(std::abs(faded_end.samples[i]), std::abs(plain.samples[i]) / 100 + 1) << what << " " << i;
    };
    expect_faded_end(loops, faded, "with loops");
    expect_faded_end(pass, pass_faded, "the single pass of a song that loops");

    // A song longer than the cap is cut there, faded over its last 5 s, and reported.
    write_bytes(dir_ / "long/long.ym", ym_song(50 * 20, 0, "Long", "", ""));
    ASSERT_EQ(convert("-q -f wav -r 8000 -o cut --max-minutes 0.2 --report cut.json long/long.ym"), 0) << stderr_;
    const Sound cut = read_sound(dir_ / "cut/long.wav");
    EXPECT_EQ(cut.frames, 12 * 8000);
    EXPECT_NE(stderr_.find("warning"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("cut at 0.2 minutes"), std::string::npos) << stderr_;
    EXPECT_EQ(report("cut.json")["records"][0]["cut"], true);
    ASSERT_EQ(convert("-q -f wav -r 8000 -o whole long/long.ym"), 0) << stderr_;
    const Sound whole = read_sound(dir_ / "whole/long.wav");
    EXPECT_TRUE(std::equal(cut.samples.begin(), cut.samples.begin() + 7 * 8000, whole.samples.begin()));
    EXPECT_LT(std::abs(cut.samples[2 * (11 * 8000 + 4000)]), std::abs(whole.samples[2 * (11 * 8000 + 4000)]) / 5 + 1);
    EXPECT_NE(std::vector<int16_t>(cut.samples.begin() + 2 * 7 * 8000, cut.samples.end()),
              std::vector<int16_t>(whole.samples.begin() + 2 * 7 * 8000, whole.samples.begin() + 2 * 12 * 8000));
}

// Starts `quibel convert ARGS...` in the scratch folder, standard error to
// "stderr.txt", and waits until one of its temporary files under "out" is
// being written (a WAV file grows as it is rendered); returns its process id.
pid_t start_writing(const fs::path& dir, const std::vector<std::string>& args) {
    const pid_t child = fork();
    if (child < 0) return child;
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(99);
        for (int number : {SIGINT, SIGHUP}) signal(number, SIG_DFL);  // a background test run ignores them
        if (std::freopen("stderr.txt", "w", stderr) == nullptr) _exit(97);
        const std::string quibel = (test_support::bin_dir() / "quibel").string();
        std::vector<char*> argv{const_cast<char*>("quibel"), const_cast<char*>("convert")};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(quibel.c_str(), argv.data());
        _exit(98);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool writing = false; !writing && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out", ignored))
            writing = writing || (entry.path().filename().string().find(".part-") != std::string::npos &&
                                  entry.file_size(ignored) > 0);
    }
    return child;
}

std::size_t temporary_files(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& [name, bytes] : tree(folder)) count += name.find(".part-") != std::string::npos;
    return count;
}

// Ctrl-C, or a closed terminal (SIGHUP), in the middle: no output and no
// temporary file is left, the report is written, and the songs not finished
// count as not done rather than failed.
TEST_F(Convert, InterruptLeavesNoFiles) {
    write_bytes(dir_ / "long/a.ym", ym_song(50 * 600, 0, "A", "", ""));
    write_bytes(dir_ / "long/b.ym", ym_song(50 * 600, 0, "B", "", ""));
    for (int number = 1; number <= 5; ++number)
        write_bytes(dir_ / "long" / ("short" + std::to_string(number) + ".psg"), psg_song(20));
    for (int signal_number : {SIGINT, SIGHUP}) {
        fs::remove_all(dir_ / "out");
        fs::remove(dir_ / "r.json");
        const pid_t child = start_writing(dir_, {"-q", "-f", "wav", "-j", "2", "-o", "out", "--report", "r.json",
                                                 "long"});
        ASSERT_GT(child, 0);
        kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_TRUE(tree(dir_ / "out").empty()) << signal_number;
        const nlohmann::json r = report("r.json");
        ASSERT_TRUE(r.is_object()) << signal_number;
        EXPECT_EQ(r["interrupted"], true);
        EXPECT_EQ(r["totals"]["error"], 0) << r.dump(1);
        EXPECT_GE(r["totals"]["not done"], 2) << r.dump(1);  // the two long songs at least
        EXPECT_NE(read_text(dir_ / "stderr.txt").find(" not done;"), std::string::npos) << read_text(dir_ / "stderr.txt");
    }
}

// A run killed outright leaves its temporary files; the next run over the
// folder removes those no live process holds, and says so.
TEST_F(Convert, TemporaryFilesOfAKilledRunAreRemovedByTheNext) {
    write_bytes(dir_ / "long/a.ym", ym_song(50 * 600, 0, "A", "", ""));
    write_bytes(dir_ / "long/b.ym", ym_song(50 * 600, 0, "B", "", ""));
    const pid_t child = start_writing(dir_, {"-q", "-f", "wav", "-j", "2", "-o", "out", "long"});
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other song under way too
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::size_t left = temporary_files(dir_ / "out");
    ASSERT_GE(left, 1u);
    // One a live process holds (this test's own id) stays.
    write_bytes(dir_ / "out" / (".x.wav.part-" + std::to_string(::getpid()) + "-abcdef"), Bytes{'l', 'i', 'v', 'e'});

    ASSERT_EQ(convert("-q -f wav -o out --report r.json long"), 0) << stderr_;
    EXPECT_NE(stderr_.find("removed " + std::to_string(left) + " temporary file"), std::string::npos) << stderr_;
    EXPECT_EQ(report("r.json")["totals"]["temporaries removed"], left);
    EXPECT_EQ(temporary_files(dir_ / "out"), 1u);
    EXPECT_TRUE(fs::exists(dir_ / "out" / (".x.wav.part-" + std::to_string(::getpid()) + "-abcdef")));
    EXPECT_TRUE(read_sound(dir_ / "out/a.wav").opened);
}

// Output names up to the file system's limit: the temporary name gives way.
TEST_F(Convert, LongOutputNames) {
    std::string accented;
    for (int i = 0; i < 123; ++i) accented += "\xC3\xA9";  // 246 bytes of UTF-8
    for (const std::string& stem : {std::string(250, 'n'), accented}) {
        fs::remove_all(dir_ / "long_names");
        write_bytes(dir_ / "long_names" / (stem + ".psg"), psg_song(10));  // the output: stem + ".flac"
        ASSERT_EQ(convert("-q -o out_long long_names"), 0) << stderr_;
        EXPECT_TRUE(read_sound(dir_ / "out_long" / (stem + ".flac")).opened) << stem.size();
        EXPECT_EQ(temporary_files(dir_ / "out_long"), 0u);
    }
}

// A run that finds its output taken by another run at the last moment counts
// none of the bytes it threw away.
TEST(SoundFile, AnOutputTakenMeanwhileIsExistsWithNoBytes) {
    const fs::path dir = test_support::scratch_path("sound_file_taken");
    fs::remove_all(dir);
    const fs::path output = dir / "song.wav";
    SoundFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(output.string(), *find_output_format("wav"), 2, 8000, 0, {}, error)) << error;
    const std::vector<int16_t> silence(2 * 800, 0);
    ASSERT_TRUE(writer.write(silence.data(), 800, error)) << error;
    write_bytes(output, Bytes{'o', 't', 'h', 'e', 'r'});
    uint64_t bytes = 0;
    EXPECT_EQ(writer.commit(false, bytes, error), CommitResult::exists);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(read_text(output), "other");
    EXPECT_EQ(temporary_files(dir), 0u);
    fs::remove_all(dir);
}

// The readable path, and beside it, when the bytes are no UTF-8, an escaped
// form that gives them back.
TEST_F(Convert, ReportKeepsPathBytesThatAreNoUtf8) {
    const std::string name = "caf\xE9 100%";
    write_bytes(dir_ / "odd" / (name + ".psg"), psg_song(10));
    write_bytes(dir_ / "odd" / "plain.psg", psg_song(10));
    ASSERT_EQ(convert("-q -o out_odd --report r.json odd"), 0) << stderr_;
    const nlohmann::json r = report("r.json");
    ASSERT_TRUE(r.is_object());
    ASSERT_EQ(r["records"].size(), 2u);
    const nlohmann::json& odd = r["records"][0];
    EXPECT_EQ(odd["input_escaped"], "odd/caf%E9 100%25.psg");
    EXPECT_EQ(odd["output_escaped"], "out_odd/caf%E9 100%25.flac");
    // Tags are UTF-8: the title taken from the name shows the byte that is none as U+FFFD.
    EXPECT_EQ(tag(read_sound(dir_ / "out_odd" / (name + ".flac")), SF_STR_TITLE), "caf\uFFFD 100%");
    EXPECT_FALSE(r["records"][1].contains("input_escaped")) << "UTF-8 paths need no escaped form";
}

// A report that cannot be written whole is not written at all.
TEST_F(Convert, AReportThatCannotBeWrittenLeavesNoFile) {
    for (int i = 0; i < 40; ++i) write_bytes(dir_ / "texts" / ("note" + std::to_string(i) + ".txt"), Bytes{'x'});
    // Files of at most 512 bytes: the report of 40 records is longer.
    const std::string command = "cd " + quoted(dir_.string()) +
                                " && sh -c 'ulimit -f 1; trap \"\" XFSZ; exec \"$0\" \"$@\"' " +
                                quoted((test_support::bin_dir() / "quibel").string()) +
                                " convert -q -o out --report r.json texts 2>stderr.txt";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_NE(read_text(dir_ / "stderr.txt").find("r.json"), std::string::npos) << read_text(dir_ / "stderr.txt");
    EXPECT_FALSE(fs::exists(dir_ / "r.json"));
    EXPECT_EQ(temporary_files(dir_), 0u);
}

// An input that fails is reported by the one shard whose share it is.
TEST_F(Convert, AMissingInputIsReportedByOneShard) {
    int reported = 0;
    for (int k = 1; k <= 3; ++k) {
        const int status = convert("-q -o shards --shard " + std::to_string(k) + "/3 missing.pt3 tree");
        const bool says = stderr_.find("missing.pt3") != std::string::npos;
        EXPECT_EQ(status, says ? 1 : 0) << stderr_;
        reported += says;
    }
    EXPECT_EQ(reported, 1);
}

// Entries that are no file to read are counted as skipped; a folder or a file
// that cannot be read fails the run. Permission bits do not stop root, so a
// root run converts as the unprivileged user.
TEST_F(Convert, OddEntriesAreSkippedAndUnreadableOnesFail) {
    std::string as_user;
    if (::geteuid() == 0) {
        if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
            GTEST_SKIP() << "running as root without setpriv: every folder is readable";
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const fs::path odd = dir_ / "odd";
    write_bytes(odd / "ok.psg", psg_song(10));
    write_bytes(odd / "locked" / "hidden.psg", psg_song(10));
    write_bytes(odd / "secret.psg", psg_song(10));
    ASSERT_EQ(::mkfifo((odd / "fifo.pt3").c_str(), 0644), 0);
    fs::create_symlink("nowhere.pt3", odd / "dangling.pt3");
    fs::create_symlink("loop.pt3", odd / "loop.pt3");
    fs::permissions(odd / "locked", fs::perms::none);
    fs::permissions(odd / "secret.psg", fs::perms::none);
    fs::create_directories(dir_ / "out");
    fs::permissions(dir_ / "out", fs::perms::all);
    EXPECT_EQ(convert("-q -o out --report out/r.json odd", as_user), 1) << stderr_;
    fs::permissions(odd / "locked", fs::perms::owner_all);
    EXPECT_NE(stderr_.find("locked: cannot read the folder"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("secret.psg: cannot read it"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("1 converted, 0 existed, 0 not songs, 3 skipped, 2 failed"), std::string::npos) << stderr_;
    const nlohmann::json r = report("out/r.json");
    ASSERT_TRUE(r.is_object()) << stderr_;
    EXPECT_EQ(r["totals"]["skipped"], 3);
    EXPECT_EQ(r["totals"]["error"], 2);
    std::map<std::string, std::string> reasons;
    for (const auto& record : r["records"])
        if (record["status"] == "skipped")
            reasons[fs::path(record["input"].get<std::string>()).filename().string()] = record["reason"];
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                           {"dangling.pt3", "a link to nothing"}, {"fifo.pt3", "a FIFO"}, {"loop.pt3", "a link that loops"}}));
}

// A FIFO named on the command line is refused at once, not waited on.
TEST_F(Convert, AFifoNamedIsRefused) {
    ASSERT_EQ(::mkfifo((dir_ / "pipe.pt3").c_str(), 0644), 0);
    EXPECT_EQ(convert("-q -o out pipe.pt3 tree/tune.psg", "timeout -k 5 60 "), 1);
    EXPECT_NE(stderr_.find("pipe.pt3: not a regular file: a FIFO"), std::string::npos) << stderr_;
    EXPECT_TRUE(read_sound(dir_ / "out/tune.flac").opened);
}

// Without -r each format has its own rate: 48000 for Opus, 44100 for the others.
TEST_F(Convert, DefaultRates) {
    const std::pair<const char*, int> cases[] = {{"flac", 44100}, {"wav", 44100}, {"ogg", 44100}, {"opus", 48000},
                                                 {"mp3", 44100}};
    for (const auto& [format, rate] : cases) {
        ASSERT_EQ(convert(std::string("-q -f ") + format + " -o rate_" + format + " tree/tune.ym"), 0) << stderr_;
        EXPECT_EQ(read_sound(dir_ / ("rate_" + std::string(format)) / ("tune." + std::string(format))).rate, rate)
            << format;
    }
}

// The messages name a failed file once, and the progress line counts songs.
TEST_F(Convert, MessagesAndProgress) {
    write_bytes(dir_ / "empty.pt3", Bytes{});
    EXPECT_EQ(convert("-q -o out empty.pt3"), 1);
    std::size_t named = 0;
    for (std::size_t at = stderr_.find("empty.pt3"); at != std::string::npos; at = stderr_.find("empty.pt3", at + 1))
        ++named;
    EXPECT_EQ(named, 1u) << stderr_;

    // The progress line is drawn on a terminal only.
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    write_bytes(dir_ / "long/a.ym", ym_song(50 * 300, 0, "A", "", ""));
    const std::string command = "cd " + quoted(dir_.string()) + " && script -qec \"" +
                                (test_support::bin_dir() / "quibel").string() +
                                " convert -f wav -o out_progress long\" /dev/null >terminal.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = read_text(dir_ / "terminal.txt");
    EXPECT_NE(shown.find("0/1 songs, "), std::string::npos) << shown;
    EXPECT_EQ(shown.find(" files, "), std::string::npos) << shown;
}

// A bad command line: status 2, the reason and the usage line, nothing written.
TEST_F(Convert, BadCommandLines) {
    // Numbers must be valid as a whole, so 22050x is refused and not read as 22050. Shards count
    // from 1, which puts 0/3 as well as 4/3 out of range. The lone "-o" lacks its value.
    const char* cases[] = {
        "",           "--bogus tree",        "-f aiff tree",    "-r abc tree",       "-r 22050x tree",
        "-os 0 tree", "--shard 4/3 tree",    "--shard 0/3 tree", "--shard 1 tree",   "-j 0 tree",
        "--layout xyz tree", "--quality 2 tree", "--loops -1 tree", "--max-minutes 0 tree", "-o",
        "-f opus -r 44100 tree", "-f mp3 -r 12345 tree",
    };
    for (const char* args : cases) {
        EXPECT_EQ(convert(std::string("-o bad ") + args), 2) << args;
        EXPECT_NE(stderr_.find("usage: quibel convert"), std::string::npos) << args;
        // The refusal must come before any output folder is made.
        EXPECT_FALSE(fs::exists(dir_ / "bad")) << args;
    }
    // Run again only for its message, since stderr_ now holds that of the last case.
    convert("-f opus -r 44100 tree");
    EXPECT_NE(stderr_.find("8000, 12000, 16000, 24000 or 48000 Hz"), std::string::npos) << stderr_;
}

// Every corpus song converts to FLAC with its texts as tags and decodes to the
// converter's samples (song 0 of a many-song file). The sanitizer build
// compares the first 20 seconds.
TEST(ConvertCorpus, EverySongToFlac) {
    QUIBEL_REQUIRE_CORPUS();
    const fs::path dir = test_support::scratch_path("convert_corpus");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string quibel = (test_support::bin_dir() / "quibel").string();
    const std::string limit = sanitized ? " --max-minutes 0.5" : "";
    const std::string command = quoted(quibel) + " convert -q -o " + quoted((dir / "out").string()) + limit +
                                " --report " + quoted((dir / "report.json").string()) + " " +
                                quoted(test_support::corpus_dir().string()) + " 2>" + quoted((dir / "err").string());
    const int status = std::system(command.c_str());
    const nlohmann::json report = nlohmann::json::parse(read_text(dir / "report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object()) << read_text(dir / "err");
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(dir / "err");
    // Each record is checked on a thread of its own pool: the converter runs are the slow part.
    const std::vector<nlohmann::json> records(report["records"].begin(), report["records"].end());
    std::atomic<int> checked{0};
    std::atomic<std::size_t> next{0};
    auto check = [&](const nlohmann::json& record, const fs::path& raw) {
        const fs::path input = record["input"].get<std::string>();
        const std::string ext = input.extension().string();
        if (ext == ".debugay" || ext == ".md") {
            EXPECT_EQ(record["status"], "not a song") << input;
            return;
        }
        const int track = record.value("track", 0);
        quibel_settings settings{};
        settings.track = track;
        quibel_song* song = nullptr;
        if (quibel_open_file(input.c_str(), &settings, &song) == QUIBEL_NOT_A_SONG) {
            quibel_close(song);
            EXPECT_EQ(record["status"], "not a song") << input << ": the library takes no such file";
            return;
        }
        ASSERT_NE(song, nullptr);
        ASSERT_EQ(record["status"], "ok") << input << ": " << record.value("error", "");
        const Sound sound = read_sound(record["output"].get<std::string>());
        ASSERT_TRUE(sound.opened) << input;
        quibel_info info{};
        quibel_get_info(song, &info);
        // A song without a title is titled with its file's stem (and its number in a many-song file).
        char number[16];
        std::snprintf(number, sizeof number, ".%02d", track + 1);
        const std::string untitled = input.stem().string() + (record.contains("track") ? number : "");
        EXPECT_EQ(tag(sound, SF_STR_TITLE), *info.title != '\0' ? info.title : untitled) << input;
        EXPECT_EQ(tag(sound, SF_STR_ARTIST), info.author) << input;
        quibel_close(song);
        if (track != 0) return;
        // The converter's bytes, read through a pipe that closes after 20 s in the sanitizer build.
        const std::string head = sanitized ? " | head -c " + std::to_string(20 * 44100 * 4) : "";
        const std::string run = quoted((test_support::bin_dir() / "quibel_converter").string()) + " " +
                                quoted(input.string()) + " - 2>/dev/null" + head + " >" + quoted(raw.string());
        ASSERT_EQ(std::system(run.c_str()), 0) << input;
        const std::vector<int16_t> expected = as_samples(read_bytes(raw));
        if (sanitized) {
            ASSERT_GE(sound.samples.size(), std::min<std::size_t>(expected.size(), 20 * 44100 * 2)) << input;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sound.samples.begin())) << input;
        } else {
            EXPECT_EQ(sound.samples, expected) << input;
        }
        ++checked;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency() / 2); ++t)
        pool.emplace_back([&, t] {
            const fs::path raw = dir / ("converter" + std::to_string(t) + ".raw");
            for (std::size_t i; (i = next.fetch_add(1)) < records.size();) check(records[i], raw);
        });
    for (std::thread& thread : pool) thread.join();
    EXPECT_GT(checked, 0);
    fs::remove_all(dir);
}

}  // namespace
