# The LH5 tests check the decoder against libarchive's independent LHA reader.
# Test binary only: the library itself needs nothing beyond its own sources.
find_package(LibArchive)
if(LibArchive_FOUND)
  target_link_libraries(quibel_tests PRIVATE LibArchive::LibArchive)
  target_compile_definitions(quibel_tests PRIVATE QUIBEL_HAVE_LIBARCHIVE=1)
else()
  message(WARNING "libarchive not found: the LH5 cross-checks will report themselves skipped")
endif()
