# z80ex ships no pkg-config file on Debian, so look for the header and library directly.
find_path(Z80EX_INCLUDE_DIR z80ex.h PATH_SUFFIXES z80ex)
find_library(Z80EX_LIBRARY NAMES z80ex)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Z80ex DEFAULT_MSG Z80EX_LIBRARY Z80EX_INCLUDE_DIR)
if(Z80ex_FOUND AND NOT TARGET Z80ex::z80ex)
  add_library(Z80ex::z80ex UNKNOWN IMPORTED)
  set_target_properties(Z80ex::z80ex PROPERTIES
    IMPORTED_LOCATION "${Z80EX_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Z80EX_INCLUDE_DIR}")
endif()
