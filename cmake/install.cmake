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

# The Python package, where Debian's python3 looks: PREFIX/lib/python3.X/dist-packages
# (a folder relative to the prefix), with the way from there to libquibel.so.
set(QUIBEL_PYTHON_DIR "" CACHE STRING "Where make install puts the Python package, relative to the prefix")
if(NOT QUIBEL_PYTHON_DIR)
  set(QUIBEL_PYTHON_VERSION python3)
  if(EXISTS "${QUIBEL_PYTHON}")
    execute_process(COMMAND ${QUIBEL_PYTHON} -c "import sys; print('python3.%d' % sys.version_info[1])"
      OUTPUT_VARIABLE QUIBEL_PYTHON_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(QUIBEL_PYTHON_DIR lib/${QUIBEL_PYTHON_VERSION}/dist-packages)
endif()
install(DIRECTORY python/quibel/ DESTINATION ${QUIBEL_PYTHON_DIR}/quibel
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
file(RELATIVE_PATH QUIBEL_PACKAGE_TO_LIB "/${QUIBEL_PYTHON_DIR}/quibel" "/${CMAKE_INSTALL_LIBDIR}")
file(WRITE ${CMAKE_BINARY_DIR}/_install_location.py
  "# Written by make install: the C library's folder, relative to the package's.\nLIBRARY_DIR = \"${QUIBEL_PACKAGE_TO_LIB}\"\n")
install(FILES ${CMAKE_BINARY_DIR}/_install_location.py DESTINATION ${QUIBEL_PYTHON_DIR}/quibel)
