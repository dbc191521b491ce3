// Every corpus song that a player plays on one chip, frame by frame, sounds as
// the register stream its frames write (its first seconds: a cheap check).
#include <gtest/gtest.h>

#include <string>

#include "register_stream.h"
#include "test_support.h"

namespace {

constexpr int compared_frames = 300;

class CorpusRegisterStream : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusRegisterStream, SoundsAsItsRegisterStream) {
    QUIBEL_REQUIRE_CORPUS();
    const std::string name = GetParam();
    auto probe = test_support::load_corpus(name);
    ASSERT_NE(probe, nullptr) << name;
    // Z80 code writes between frames, timer effects between frames too, and a
    // second chip has a stream of its own: no one frame-by-frame stream to compare.
    if (probe->is_z80) GTEST_SKIP() << name << " is Z80 code";
    if (probe->two_chips) GTEST_SKIP() << name << " plays on two chips";
    if (probe->effect_event != nullptr) GTEST_SKIP() << name << " has timer effects";
    register_stream::expect_plays_as_its_register_stream([&] { return test_support::load_corpus(name); },
                                                         compared_frames, name);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRegisterStream, ::testing::ValuesIn(test_support::corpus_songs()),
                         test_support::corpus_test_name);

}  // namespace
