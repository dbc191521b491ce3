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
