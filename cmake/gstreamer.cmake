# The GStreamer plugin, libgstquibel.so, when GStreamer's development files are
# there: the decoder and the type finders, on the C API's shared library.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(QUIBEL_GST QUIET IMPORTED_TARGET
    gstreamer-1.0 gstreamer-base-1.0 gstreamer-audio-1.0 gstreamer-bad-audio-1.0)
endif()
if(NOT QUIBEL_GST_FOUND)
  message(STATUS "GStreamer development files not found: the GStreamer plugin is not built")
  return()
endif()

file(GLOB QUIBEL_GST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/gstreamer/*.c)
add_library(gstquibel MODULE ${QUIBEL_GST_SOURCES})
target_link_libraries(gstquibel PRIVATE quibel_shared PkgConfig::QUIBEL_GST)
target_include_directories(gstquibel PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(gstquibel PRIVATE QUIBEL_PLUGIN_VERSION="${PROJECT_VERSION}")
set_target_properties(gstquibel PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON
  C_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/gstreamer)
# GStreamer's headers use GNU variadic macros, and its plugin descriptor leaves
# its reserved fields to zero initialisation.
target_compile_options(gstquibel PRIVATE -Wno-pedantic -Wno-missing-field-initializers)

# Installed where GStreamer looks under the prefix: its plugin folder relative to
# its own prefix (lib/<multiarch>/gstreamer-1.0 on Debian).
pkg_get_variable(QUIBEL_GST_PLUGINS_DIR gstreamer-1.0 pluginsdir)
pkg_get_variable(QUIBEL_GST_PREFIX gstreamer-1.0 prefix)
if(QUIBEL_GST_PLUGINS_DIR AND QUIBEL_GST_PREFIX)
  file(RELATIVE_PATH QUIBEL_GST_PLUGIN_SUBDIR "${QUIBEL_GST_PREFIX}" "${QUIBEL_GST_PLUGINS_DIR}")
else()
  set(QUIBEL_GST_PLUGIN_SUBDIR "${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0")
endif()
set(QUIBEL_GST_PLUGIN_SUBDIR "${QUIBEL_GST_PLUGIN_SUBDIR}" CACHE STRING
  "Where make install puts the GStreamer plugin, under the prefix")
include(GNUInstallDirs)
file(RELATIVE_PATH QUIBEL_GST_TO_LIBDIR "/${QUIBEL_GST_PLUGIN_SUBDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(gstquibel PROPERTIES INSTALL_RPATH "$ORIGIN/${QUIBEL_GST_TO_LIBDIR}")
install(TARGETS gstquibel LIBRARY DESTINATION ${QUIBEL_GST_PLUGIN_SUBDIR})

# The plugin's tests: Python over GStreamer's own tools and Debian's PyGObject
# (hence /usr/bin's python3 first), one CTest test per group of behaviours,
# each with a registry and temporary folder of its own so that they run side by side.
find_program(QUIBEL_GST_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QUIBEL_GST_PYTHON NAMES python3)
find_program(QUIBEL_GST_LAUNCH gst-launch-1.0)
find_program(QUIBEL_GST_DISCOVERER gst-discoverer-1.0)
if(NOT QUIBEL_GST_PYTHON OR NOT QUIBEL_GST_LAUNCH OR NOT QUIBEL_GST_DISCOVERER)
  message(STATUS "python3, gst-launch-1.0 or gst-discoverer-1.0 missing: the GStreamer plugin's tests are not run")
  return()
endif()
set(QUIBEL_GST_TEST_ENV
  "GST_PLUGIN_PATH=${CMAKE_BINARY_DIR}/gstreamer"
  "QUIBEL_CORPUS_DIR=${CMAKE_SOURCE_DIR}/../shared/corpus"
  "QUIBEL_CONVERTER=$<TARGET_FILE:quibel_converter>"
  "QUIBEL_LIBRARY=$<TARGET_FILE:quibel_shared>"
  "QUIBEL_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures"
  "PYTHONDONTWRITEBYTECODE=1")
if(QUIBEL_SANITIZE)
  # The sanitized plugin and library load into GStreamer's unsanitized programs
  # (and Python): the runtime must come first. GStreamer and Python keep their
  # global allocations to the end, so leaks are not counted here. A finding
  # exits with a status of its own, never the 1 of a pipeline's error.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE QUIBEL_LIBASAN OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND QUIBEL_GST_TEST_ENV "LD_PRELOAD=${QUIBEL_LIBASAN}"
    "ASAN_OPTIONS=detect_leaks=0:exitcode=86" "UBSAN_OPTIONS=exitcode=87:print_stacktrace=1")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/gstreamer/tmp)
foreach(group
    decodebin_gives uridecodebin_and_playbin discoverer seek_to_60 many_song subsong_title
    aymd39 rate_downstream duration_counts f32le bad_input content_decides extension_decides gst_inspect)
  add_test(NAME gst_plugin_${group}
    COMMAND ${QUIBEL_GST_PYTHON} -m pytest -q -rs -p no:cacheprovider
      --basetemp=${CMAKE_BINARY_DIR}/gstreamer/tmp/${group} -k ${group}
      ${CMAKE_SOURCE_DIR}/tests/gstreamer/test_gst_plugin.py)
  set_tests_properties(gst_plugin_${group} PROPERTIES TIMEOUT 1800
    ENVIRONMENT "${QUIBEL_GST_TEST_ENV};GST_REGISTRY=${CMAKE_BINARY_DIR}/gstreamer/registry-${group}.bin")
endforeach()
