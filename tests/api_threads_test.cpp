// Songs are independent: eight rendering and seeking at once, on eight
// threads, give what each gives alone. Built on its own for ThreadSanitizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quibel/quibel.h"
#include "test_support.h"
#include "zxay/ayfile.h"

namespace {

// A PSG stream whose tone, noise and envelope move every frame.
std::vector<uint8_t> moving_psg(int seed) {
    std::vector<uint8_t> bytes = {'P', 'S', 'G', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int f = 0; f < 400; ++f) {
        const auto k = static_cast<uint8_t>(f * (seed + 3));
        const uint8_t writes[] = {0xFF, 0, k, 1, static_cast<uint8_t>(seed & 3), 6, static_cast<uint8_t>(k & 31),
                                  7, static_cast<uint8_t>(0x30 + (f & 7)), 8, 15, 9, 0x10, 11, k, 13, 10};
        bytes.insert(bytes.end(), std::begin(writes), std::end(writes));
    }
    bytes.push_back(0xFD);
    return bytes;
}

struct Job {
    std::vector<uint8_t> bytes;
    std::vector<int16_t> pcm;
};

// Three seconds, a seek back to 1 s, one more second.
std::vector<int16_t> play(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> pcm;
    quibel_song* song = nullptr;
    if (quibel_open_memory(bytes.data(), bytes.size(), nullptr, &song) != QUIBEL_OK) {
        quibel_close(song);
        return pcm;
    }
    std::vector<int16_t> block(2 * 1000);
    for (int part = 0; part < 2; ++part) {
        for (int i = 0; i < (part == 0 ? 132 : 44); ++i) {
            const long n = quibel_render(song, block.data(), 1000);
            if (n <= 0) break;
            pcm.insert(pcm.end(), block.begin(), block.begin() + 2 * n);
        }
        if (part == 0) quibel_seek_ms(song, 1000);
    }
    quibel_info info;
    quibel_get_info(song, &info);
    quibel_close(song);
    return pcm;
}

TEST(ApiThreads, EightSongsAtOnce) {
    ayfile_set_fill_seed(99);
    std::vector<Job> jobs;
    for (int i = 0; i < 8; ++i) jobs.push_back({moving_psg(i), {}});
    // Songs that run Z80 code and other players, where the corpus is at hand.
    const char* const corpus[] = {"SongInLines5.ay", "AYMD39.ay", "vt_Kroshka.pt3", "tsd.sqt"};
    if (std::filesystem::is_directory(test_support::corpus_dir())) {
        for (int i = 0; i < 4; ++i) {
            std::FILE* file = std::fopen((test_support::corpus_dir() / corpus[i]).c_str(), "rb");
            if (file == nullptr) continue;
            std::vector<uint8_t> bytes(1 << 20);
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
            std::fclose(file);
            jobs[2 * i].bytes = bytes;
        }
    }
    std::vector<std::thread> threads;
    for (Job& job : jobs) threads.emplace_back([&job] { job.pcm = play(job.bytes); });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_FALSE(jobs[i].pcm.empty()) << i;
        EXPECT_EQ(jobs[i].pcm, play(jobs[i].bytes)) << "song " << i << " played differently beside the others";
    }
}

}  // namespace
