# Live playback uses SDL2 for the sound device and the refill timer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(quibel_lib PUBLIC PkgConfig::SDL2)
