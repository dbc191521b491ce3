# Live playback uses SDL2 for the sound device and the refill timer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(quibel_lib PUBLIC PkgConfig::SDL2)

# The live tests play in real time through SDL's disk driver, the player's
# among them; they are run one at a time, though none depends on timing.
file(GLOB QUIBEL_PLAY_TEST_SOURCES CONFIGURE_DEPENDS tests/play/*.cpp)
add_executable(quibel_live_tests tests/live_audio_test.cpp ${QUIBEL_PLAY_TEST_SOURCES}
  tools/quibel/play_terminal.cpp tools/quibel/length_plan.cpp)
target_link_libraries(quibel_live_tests PRIVATE quibel_lib GTest::gtest GTest::gtest_main)
target_compile_definitions(quibel_live_tests PRIVATE
  QUIBEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  QUIBEL_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/corpus"
  QUIBEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(quibel_live_tests quibel)
gtest_discover_tests(quibel_live_tests DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
