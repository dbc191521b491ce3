# make install: the programs, both libraries, the header, pkg-config and CMake
# package files, and the man pages. The package files find the prefix from
# where they are installed, so a copy in a temporary prefix works as well.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS quibel_converter quibel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quibel_shared quibel_static
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/quibel/quibel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quibel)
install(FILES man/quibel.1 man/quibel_converter.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What a program linking the static library needs besides it.
# (Debian's z80ex unless the library has its own copy inside.)
set(QUIBEL_STATIC_LIBS "-lstdc++ -lm -pthread")
set(QUIBEL_NEEDS_Z80EX ON)
if(QUIBEL_Z80EX_BUILT)
  set(QUIBEL_NEEDS_Z80EX OFF)
else()
  string(PREPEND QUIBEL_STATIC_LIBS "-lz80ex ")
endif()

file(RELATIVE_PATH QUIBEL_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" QUIBEL_PC_TO_PREFIX "${QUIBEL_PC_TO_PREFIX}")
configure_file(cmake/quibel.pc.in ${CMAKE_BINARY_DIR}/quibel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quibel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(QUIBEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quibel)
file(RELATIVE_PATH QUIBEL_CMAKE_TO_PREFIX "/${QUIBEL_CMAKE_DIR}" "/")
configure_file(cmake/quibelConfig.cmake.in ${CMAKE_BINARY_DIR}/quibelConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/quibelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/quibelConfig.cmake ${CMAKE_BINARY_DIR}/quibelConfigVersion.cmake
  DESTINATION ${QUIBEL_CMAKE_DIR})
