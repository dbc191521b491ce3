# z80ex, the Z80 of .ay songs: built here from Debian's source package, fetched
# into the build tree, and compiled into the library itself, so libquibel.so
# needs no z80ex of its own. When the source cannot be had (or the fetch is
# turned off), Debian's shared libz80ex is used instead; the output is the same.
#
# Sets the target Z80ex::z80ex (the header, and Debian's library) either way,
# and QUIBEL_Z80EX_BUILT to whether the code is the built copy, which
# quibel_embed_z80ex puts into each of the libraries.
option(QUIBEL_FETCH_Z80EX "Build z80ex from its Debian source package, fetched into the build tree" ON)
# Counting each instruction's T-states at once saves about 30 % of z80ex's
# work per step and changes no instruction's count; the one thing it changes,
# the interrupt acknowledge's wait states, core/z80_interrupt.h makes good.
option(QUIBEL_Z80EX_FAST_STEP "Build z80ex counting each instruction's T-states at once" ON)
# -O3 and link-time optimisation were measured too: no fewer instructions per
# step, and with LTO a few more.
set(QUIBEL_Z80EX_OPTIMIZE "-O2" CACHE STRING "The optimisation flag for the built z80ex")

# Fetches z80ex's source into DEST (once; later calls find it there) and sets
# OUT_VAR to its folder, or to "" when it cannot be fetched.
function(quibel_fetch_z80ex dest out_var)
  execute_process(COMMAND sh "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fetch_z80ex.sh" "${dest}"
    OUTPUT_VARIABLE folder ERROR_VARIABLE errors RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND EXISTS "${folder}/z80ex.c")
    set(${out_var} "${folder}" PARENT_SCOPE)
  else()
    string(STRIP "${errors}" errors)
    message(STATUS "z80ex: fetching the source failed: ${errors}")
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()

# Compiles the emulator of the fetched source SRC as the object library TARGET,
# and makes TARGET_headers, an interface library that reaches its header as
# <z80ex/z80ex.h>. Its warnings are its own: silenced.
function(quibel_add_z80ex target src)
  set(include_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-include")
  file(MAKE_DIRECTORY "${include_dir}/z80ex")
  foreach(header z80ex.h z80ex_common.h)
    configure_file("${src}/include/${header}" "${include_dir}/z80ex/${header}" COPYONLY)
  endforeach()
  add_library(${target}_headers INTERFACE)
  target_include_directories(${target}_headers SYSTEM INTERFACE "${include_dir}")
  add_library(${target} OBJECT "${src}/z80ex.c")
  target_include_directories(${target} PRIVATE "${src}" "${src}/include")
  # What z80ex's own build defines.
  target_compile_definitions(${target} PRIVATE WORDS_LITTLE_ENDIAN Z80EX_VERSION_STR=1.1.21
    Z80EX_API_REVISION=1 Z80EX_VERSION_MAJOR=1 Z80EX_VERSION_MINOR=21 Z80EX_RELEASE_TYPE=)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
  target_compile_options(${target} PRIVATE -w -fno-common)
endfunction()

set(QUIBEL_Z80EX_BUILT OFF)
if(QUIBEL_FETCH_Z80EX)
  quibel_fetch_z80ex("${CMAKE_BINARY_DIR}/z80ex-source" QUIBEL_Z80EX_SOURCE)
  if(QUIBEL_Z80EX_SOURCE)
    quibel_add_z80ex(quibel_z80ex "${QUIBEL_Z80EX_SOURCE}")
    target_compile_options(quibel_z80ex PRIVATE ${QUIBEL_Z80EX_OPTIMIZE})
    if(QUIBEL_Z80EX_FAST_STEP)
      target_compile_definitions(quibel_z80ex PRIVATE Z80EX_OPSTEP_FAST_AND_ROUGH)
      target_compile_definitions(quibel_z80ex_headers INTERFACE QUIBEL_Z80EX_FAST_STEP)
    endif()
    add_library(Z80ex::z80ex ALIAS quibel_z80ex_headers)
    set(QUIBEL_Z80EX_BUILT ON)
    message(STATUS "z80ex: built from ${QUIBEL_Z80EX_SOURCE} (${QUIBEL_Z80EX_OPTIMIZE}, fast step ${QUIBEL_Z80EX_FAST_STEP})")
  endif()
endif()
if(NOT QUIBEL_Z80EX_BUILT)
  find_package(Z80ex REQUIRED)
  if(QUIBEL_FETCH_Z80EX)
    message(WARNING "z80ex: the source could not be fetched; falling back to Debian's libz80ex (${Z80EX_LIBRARY})")
  else()
    message(STATUS "z80ex: fetch turned off; using Debian's libz80ex (${Z80EX_LIBRARY})")
  endif()
endif()

# Puts the built z80ex's code into each of TARGETS (nothing with Debian's).
function(quibel_embed_z80ex)
  if(QUIBEL_Z80EX_BUILT)
    foreach(target ${ARGN})
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:quibel_z80ex>)
    endforeach()
  endif()
endfunction()
