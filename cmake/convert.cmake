# quibel convert writes audio files through libsndfile and its report through
# nlohmann-json; the tests read the files back with libsndfile.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(quibel PRIVATE PkgConfig::SNDFILE nlohmann_json::nlohmann_json)
target_sources(quibel_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/quibel/song_list.cpp ${CMAKE_SOURCE_DIR}/tools/quibel/length_plan.cpp)
target_link_libraries(quibel_tests PRIVATE PkgConfig::SNDFILE nlohmann_json::nlohmann_json)
