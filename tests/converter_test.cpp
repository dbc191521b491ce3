// The converter's command line, run against the real program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string usage_text =
    "\tusage: quibel_converter [-s <metafile>] [ -r <sample_rate>] [-os <oversample_factor>] <input_file> "
    "<output_file>\n"
    "\t       if <input_file> = - then stdin is used.\n"
    "\t       if <output_file> = - then stdout is used.\n"
    "\t       default sample rate = 44100 Hz\n"
    "\t       default oversample factor = 2 Hz\n";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test runs the converter inside a fresh scratch folder.
class Converter : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::scratch_path("cli_" +
                                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A tiny recording: two frames, the second with a tone on channel A.
        std::vector<uint8_t> song(16, 0);
        song[0] = 'P', song[1] = 'S', song[2] = 'G', song[3] = 0x1A;
        for (uint8_t b : {0xFF, 0x00, 0x40, 0x08, 0x0F, 0x07, 0x3E, 0xFF}) song.push_back(b);
        std::ofstream(dir_ / "in.psg", std::ios::binary).write(reinterpret_cast<const char*>(song.data()), song.size());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the converter with `args` (a shell word list); returns the exit status.
    int run(const std::string& args, const std::string& stdin_file = "/dev/null") {
        // A blocked run ends after a minute, as a failure of its own.
        const std::string command = "cd '" + dir_.string() + "' && timeout -k 5 60 '" +
                                    (test_support::bin_dir() / "quibel_converter").string() + "' " + args + " <" +
                                    stdin_file + " >stdout.bin 2>stderr.txt";
        const int status = std::system(command.c_str());
        stderr_ = read_all(dir_ / "stderr.txt");
        stdout_ = read_all(dir_ / "stdout.bin");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string banner_line() const { return stderr_.substr(0, stderr_.find('\n') + 1); }

    fs::path dir_;
    std::string stderr_, stdout_;
};

TEST_F(Converter, TooFewArgumentsPrintBannerAndUsage) {
    for (const std::string args : {"", "in.psg", "-r 22050", "-s meta.txt in.psg"}) {
        EXPECT_EQ(run(args), 1) << args;
        EXPECT_EQ(banner_line().rfind("AY 891x file converter v. 0.0.24, ", 0), 0u) << stderr_;
        EXPECT_EQ(stderr_.substr(banner_line().size()), usage_text) << args;
    }
    EXPECT_EQ(run("in.psg out.raw -r"), 0);  // after the output, arguments are ignored
    EXPECT_EQ(run("-os"), 1);
    EXPECT_EQ(stderr_.substr(banner_line().size()), usage_text);
}

TEST_F(Converter, ConvertsAndWritesMetafileOfSixteenBytes) {
    EXPECT_EQ(run("-s meta.txt in.psg out.raw"), 0) << stderr_;
    EXPECT_TRUE(fs::exists(dir_ / "out.raw"));
    EXPECT_EQ(fs::file_size(dir_ / "out.raw") % 4, 0u);
    EXPECT_EQ(read_all(dir_ / "meta.txt"), "Name: \nAuthor: \n");
    EXPECT_NE(stderr_.find("/2\r"), std::string::npos) << stderr_;
}

TEST_F(Converter, PositionalOddities) {
    // The scan stops at in.psg, so a trailing -r is the output path.
    EXPECT_EQ(run("in.psg -r"), 0) << stderr_;
    EXPECT_TRUE(fs::exists(dir_ / "-r"));
    // An unknown option is the input path; the next argument is the output.
    EXPECT_EQ(run("-x in.psg out.raw"), 1);
    EXPECT_NE(stderr_.find("Can't open song!\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "in.psg"));
    EXPECT_EQ(fs::file_size(dir_ / "in.psg"), 0u);  // opened for writing before loading
}

TEST_F(Converter, StandardStreams) {
    EXPECT_EQ(run("- out.raw"), 1);  // empty standard input
    EXPECT_NE(stderr_.find("Can't open song!\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "out.raw"));
    EXPECT_EQ(fs::file_size(dir_ / "out.raw"), 0u);

    EXPECT_EQ(run("in.psg file.raw"), 0);
    EXPECT_EQ(run("- -", "in.psg"), 0) << stderr_;
    EXPECT_EQ(stdout_, read_all(dir_ / "file.raw"));
    EXPECT_FALSE(stdout_.empty());
}

TEST_F(Converter, ErrorsAndRefusedSettings) {
    EXPECT_EQ(run("in.psg /nonexistent/dir/out.raw"), 1);
    EXPECT_NE(stderr_.find("Can't open output file!\n"), std::string::npos);
    EXPECT_EQ(run("missing.psg out.raw"), 1);
    EXPECT_NE(stderr_.find("Can't open song!\n"), std::string::npos);

    for (const std::string args : {"-r 0", "-r -5", "-r abc", "-r 900000", "-os 0", "-os -1", "-os 3000", "-os 1500"}) {
        EXPECT_EQ(run(args + " in.psg out2.raw"), 1) << args;
        EXPECT_NE(stderr_.find("Invalid"), std::string::npos) << args;
        EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 2) << "banner and one line: " << stderr_;
    }
    EXPECT_EQ(run("-r 22050 -os 1 in.psg out3.raw"), 0) << stderr_;
    EXPECT_EQ(run("-r ' 8000x' in.psg out4.raw"), 0) << stderr_;  // converted like a C integer
}

// A register dump with no frames whose header names its own chip clock.
void write_vtx_with_clock(const fs::path& path, uint32_t clock) {
    std::vector<uint8_t> bytes = {'A', 'Y', 0, 0, 0};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(clock >> (8 * i)));
    bytes.insert(bytes.end(), {50, 0, 0, 0, 0, 0, 0, 0, 0});  // frame rate, year, unpacked size 0, texts
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST_F(Converter, SettingsAreCheckedAgainstTheSongsOwnClock) {
    write_vtx_with_clock(dir_ / "slow.vtx", 20000);        // ticks too slow for 44100 Hz output
    EXPECT_EQ(run("slow.vtx out.raw"), 1);
    EXPECT_NE(stderr_.find("Invalid sample rate 44100"), std::string::npos) << stderr_;
    EXPECT_EQ(run("-r 8000 slow.vtx out.raw"), 0) << stderr_;

    // Even at factor 1 a frame would hold more ticks than the frame clock counts.
    write_vtx_with_clock(dir_ / "fast.vtx", 3000000000u);
    EXPECT_EQ(run("fast.vtx out.raw"), 1);
    EXPECT_EQ(run("-os 1 fast.vtx out.raw"), 1) << stderr_;
}

// A full disk (or a full pipe) cuts the output: that is a failure, said with the path.
TEST_F(Converter, WriteErrorsFailWithThePath) {
    const struct {
        const char* args;
        const char* stdout_to;
        const char* says;
    } cases[] = {
        {"in.psg /dev/full", "stdout.bin", "Can't write /dev/full: No space left on device"},
        {"in.psg -", "/dev/full", "Can't write standard output: No space left on device"},
        {"-s /dev/full in.psg out.raw", "stdout.bin", "Can't write /dev/full: No space left on device"},
    };
    for (const auto& c : cases) {
        const std::string command = "cd '" + dir_.string() + "' && '" +
                                    (test_support::bin_dir() / "quibel_converter").string() + "' " + c.args +
                                    " </dev/null >" + c.stdout_to + " 2>stderr.txt";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.args;
        EXPECT_NE(read_all(dir_ / "stderr.txt").find(c.says), std::string::npos)
            << c.args << ": " << read_all(dir_ / "stderr.txt");
    }
}

// A FIFO named as the input would block the open for ever: only regular files are read by name.
TEST_F(Converter, AnInputThatIsNoRegularFileIsRefused) {
    ASSERT_EQ(::mkfifo((dir_ / "pipe.psg").c_str(), 0600), 0);
    EXPECT_EQ(run("pipe.psg out.raw", "/dev/null"), 1);  // no writer ever opens the FIFO
    EXPECT_NE(stderr_.find("pipe.psg is not a regular file"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("Can't open song!\n"), std::string::npos) << stderr_;
    EXPECT_EQ(run("- out.raw", "in.psg"), 0) << "standard input stays an input";
}

TEST_F(Converter, RepeatedOptionTakesTheLaterValue) {
    EXPECT_EQ(run("-s first.txt -s second.txt in.psg out.raw"), 0);
    EXPECT_EQ(fs::file_size(dir_ / "first.txt"), 0u);
    EXPECT_EQ(read_all(dir_ / "second.txt"), "Name: \nAuthor: \n");
}

}  // namespace
