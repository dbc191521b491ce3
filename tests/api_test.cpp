// The C API: what it opens and refuses, and that its PCM is the converter's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quibel/quibel.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> corpus_songs() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(test_support::corpus_dir(), error)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && ext != ".debugay" && ext != ".md") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("(corpus missing)");
    return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& param) {
    std::string id = param.param;
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return id;
}

// Renders the whole song (or its first `limit` frames) through the API.
std::vector<int16_t> render_all(quibel_song* song, size_t limit, size_t block = 1500) {
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(2 * block);
    while (out.size() / 2 < limit) {
        const long n = quibel_render(song, buffer.data(), block);
        EXPECT_GE(n, 0);
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * n);
    }
    if (out.size() / 2 > limit) out.resize(2 * limit);
    return out;
}

struct ConverterCase {
    uint32_t sample_rate;
    int32_t oversample;
};

class ApiCorpus : public ::testing::TestWithParam<std::string> {};

// The sanitizer build compares the first 20 seconds: the converter is stopped
// there by its closed pipe, and the rest of the song exercises nothing new.
TEST_P(ApiCorpus, PcmEqualsTheConverters) {
    QUIBEL_REQUIRE_CORPUS();
    const std::string name = GetParam();
    const fs::path input = test_support::corpus_dir() / name;
    const fs::path dir = test_support::scratch_path("api_" + test_name({name, 0}));
    fs::create_directories(dir);
    for (const ConverterCase c : {ConverterCase{44100, 2}, ConverterCase{22050, 1}}) {
        quibel_settings settings{};
        if (c.sample_rate != 44100) settings.sample_rate = c.sample_rate, settings.oversample = c.oversample;
        quibel_song* song = nullptr;
        const quibel_status status = quibel_open_file(input.c_str(), &settings, &song);

        const fs::path raw = dir / "out.raw";
        const size_t limit = sanitized ? static_cast<size_t>(c.sample_rate) * 20 : SIZE_MAX / 4;
        std::string command = "'" + (test_support::bin_dir() / "quibel_converter").string() + "' -r " +
                              std::to_string(c.sample_rate) + " -os " + std::to_string(c.oversample) + " '" +
                              input.string() + "' - 2>/dev/null";
        if (sanitized) command += " | head -c " + std::to_string(limit * 4);
        command += " > '" + raw.string() + "'";
        const int exit = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(exit));
        const std::vector<uint8_t> expected = read_file(raw);
        if (status != QUIBEL_OK) {
            EXPECT_TRUE(expected.empty()) << name << " opens in the converter but not the API: "
                                          << quibel_last_error(song);
            quibel_close(song);
            continue;
        }
        const std::vector<int16_t> pcm = render_all(song, limit);
        ASSERT_EQ(pcm.size() * 2, expected.size()) << name << " at " << c.sample_rate;
        EXPECT_EQ(std::memcmp(pcm.data(), expected.data(), expected.size()), 0) << name << " at " << c.sample_rate;
        quibel_close(song);
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ApiCorpus, ::testing::ValuesIn(corpus_songs()), test_name);

}  // namespace
