// The quibel tool's own command line, and what `quibel info` and `quibel regs`
// say about a file, run against the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "quibel/quibel.h"
#include "test_support.h"
#include "ym_builder.h"

namespace fs = std::filesystem;

namespace {

// The result of one run of the tool. A status of -1 stands for a run with no normal exit, so it
// can't match an expected 0, 1 or 2.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Reads in binary so the bytes arrive unchanged. A file that can't be opened yields an empty
// string, not an error.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a folder named after it, where both the input files and the captured output of
// its runs live.
class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::scratch_path("tool_" +
                                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, since TearDown doesn't run if the
        // process dies.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `quibel ARGS` in the scratch folder; a run that blocks ends after a minute.
    Outcome quibel(const std::string& args) {
        // The shell splits `args` into words, so one string can carry several arguments. After the
        // `cd`, file names in `args` and the two capture files resolve inside the scratch folder.
        // Every run overwrites those captures. A run stopped by the time limit normally reports
        // 124, which no test expects.
        const std::string command = "cd '" + dir_.string() + "' && timeout -k 5 60 '" +
                                    (test_support::bin_dir() / "quibel").string() + "' " + args +
                                    " </dev/null >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        Outcome run;
        // std::system returns a wait status, not the exit code itself; on Linux an exit code of 2
        // arrives as 512.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = read_all(dir_ / "out.txt");
        run.err = read_all(dir_ / "err.txt");
        return run;
    }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the tool starts. An empty vector still creates the file, with length zero.
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    fs::path dir_;
};

// A YM song of two frames.
std::vector<uint8_t> short_ym() {
    ym_builder::Ym5 ym;
    ym.frames = {ym_builder::frame(0), ym_builder::frame(1)};
    return ym.bytes();
}

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
std::size_t times(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Help is asked for and given (status 0, standard output); a bad command line is status 2.
TEST_F(Tool, HelpVersionAndBadCommandLines) {
    write("song.ym", short_ym());
    const struct {
        const char* args;
        int status;
        const char* out;  // in standard output, or "" for none
        // An empty string is found in any text, so "" here puts no condition on standard error,
        // unlike "" in `out`.
        const char* err;  // in standard error
    } cases[] = {
        {"--help", 0, "quibel convert", ""},
        {"--version", 0, "quibel ", ""},
        {"", 2, "", "quibel info"},
        {"bogus", 2, "", "unknown command bogus"},
        {"info --help", 0, "usage: quibel info", ""},
        {"info", 2, "", "usage: quibel info"},
        {"info --bogus song.ym", 2, "", "unknown option --bogus"},
        {"regs --help", 0, "usage: quibel regs", ""},
        {"regs --chip 2 song.ym", 2, "", "--chip takes 0 or 1"},
        {"regs --chip -1 song.ym", 2, "", "--chip takes 0 or 1"},
        {"regs --chip abc song.ym", 2, "", "--chip takes 0 or 1"},
        {"regs --chip song.ym", 2, "", "--chip takes 0 or 1"},
        {"regs --chip 0 song.ym", 0, "000102030405060708090a0b0c0d", ""},
    };
    for (const auto& c : cases) {
        const Outcome run = quibel(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        // An empty `out` demands that standard output be exactly empty, which keeps error messages
        // out of piped results.
        if (*c.out) {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << c.args << "\n" << run.out;
        } else {
            EXPECT_EQ(run.out, "") << c.args;
        }
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args << "\n" << run.err;
    }
    EXPECT_EQ(quibel("--version").out, std::string("quibel ") + quibel_version() + "\n");
}

// Per-file errors go to standard error, name the file once, and never block on a FIFO.
TEST_F(Tool, InfoErrorsGoToStandardErrorOnce) {
    write("empty.pt3", {});
    write("song.ym", short_ym());
    // Opening a FIFO for reading normally waits for a writer, and none exists here.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.pt3").c_str(), 0644), 0);
    // The good song comes last, so its description proves that earlier failures don't stop the
    // run, while the status still reports them.
    const Outcome run = quibel("info missing.pt3 empty.pt3 pipe.pt3 song.ym");
    EXPECT_EQ(run.status, 1);
    // rfind with position 0 matches only at the start of the text.
    EXPECT_EQ(run.out.rfind("song.ym\n", 0), 0u) << "only the song is described:\n" << run.out;
    for (const char* name : {"missing.pt3", "empty.pt3", "pipe.pt3"}) {
        EXPECT_EQ(times(run.err, name), 1u) << name << "\n" << run.err;
        EXPECT_EQ(times(run.out, name), 0u) << name << "\n" << run.out;
    }
    EXPECT_NE(run.err.find("pipe.pt3: not a regular file: a FIFO"), std::string::npos) << run.err;
    const Outcome regs = quibel("regs pipe.pt3");
    EXPECT_EQ(regs.status, 1);
    EXPECT_NE(regs.err.find("not a regular file"), std::string::npos) << regs.err;
}

// info says what the C API says: the same format name, the same texts decoded
// (code page 1251 here, blanks trimmed), the chips, the frame rate and the clock.
TEST_F(Tool, InfoAgreesWithTheLibrary) {
    ym_builder::Ym5 ym;
    ym.frames = {ym_builder::frame(0), ym_builder::frame(1)};
    ym.name = "\xCF\xF0\xE8\xE2\xE5\xF2   ";  // "Привет" in code page 1251, padded
    ym.author = "  \xC0\xE2\xF2\xEE\xF0 ";
    ym.comment = "A comment  ";
    ym.clock = 1000000;
    ym.rate = 60;
    write("tune.ym", ym.bytes());
    quibel_song* song = nullptr;
    ASSERT_EQ(quibel_open_file((dir_ / "tune.ym").c_str(), nullptr, &song), QUIBEL_OK);
    quibel_info expected{};
    quibel_get_info(song, &expected);
    // Copied into strings before the song is closed, so the later comparisons don't depend on
    // memory the song may own.
    const std::string format = expected.format, title = expected.title, author = expected.author,
                      comment = expected.comment;
    quibel_close(song);
    // Fixed expectations pin the decoding itself; comparing only tool with library would pass if
    // both were wrong alike.
    EXPECT_EQ(title, "Привет");
    EXPECT_EQ(author, "Автор");

    const Outcome json = quibel("info --json tune.ym");
    ASSERT_EQ(json.status, 0) << json.err;
    // With exceptions off, malformed output gives a discarded value, which the next check rejects
    // while printing the text.
    const nlohmann::json described = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(described.is_object()) << json.out;
    EXPECT_EQ(described["format"], format);
    EXPECT_EQ(described["name"], title);
    EXPECT_EQ(described["author"], author);
    EXPECT_EQ(described["comment"], comment);
    EXPECT_EQ(described["chips"], expected.chip_count);
    EXPECT_EQ(described["frame_rate"], expected.frame_rate);
    EXPECT_EQ(described["clock"], expected.chip_clock);

    const Outcome text = quibel("info tune.ym");
    ASSERT_EQ(text.status, 0) << text.err;
    // Each expected line includes its newline, so blanks left after "A comment" would fail the
    // match.
    for (const std::string& line : std::vector<std::string>{"  format: " + format + "\n", "  name: Привет\n", "  author: Автор\n",
                                   "  comment: A comment\n", "  frame rate: 60 Hz\n", "  clock: 1000000 Hz\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
}

}  // namespace
