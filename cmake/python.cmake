# The Python package's tests, run by Debian's interpreter (the one that sees
# Debian's NumPy), against this build's libquibel.so and programs.
set(QUIBEL_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python interpreter that runs the package's tests")

add_executable(quibel_seek_render python/tests/seek_render.c)
target_include_directories(quibel_seek_render PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(quibel_seek_render PRIVATE quibel_shared)

if(EXISTS ${QUIBEL_PYTHON})
  set(QUIBEL_PYTHON_TEST_ENV
    QUIBEL_LIBRARY=$<TARGET_FILE:quibel_shared>
    QUIBEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin
    QUIBEL_BUILD_DIR=${CMAKE_BINARY_DIR}
    QUIBEL_CORPUS_DIR=${CMAKE_SOURCE_DIR}/../shared/corpus
    PYTHONDONTWRITEBYTECODE=1)
  if(QUIBEL_SANITIZE)
    # An unsanitized interpreter loads the sanitized library only with the
    # runtime loaded first; its own allocations at exit are no leak of ours.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE QUIBEL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND QUIBEL_PYTHON_TEST_ENV LD_PRELOAD=${QUIBEL_ASAN_RUNTIME} ASAN_OPTIONS=detect_leaks=0
      QUIBEL_SANITIZED=1)
  endif()
  # The corpus at each rate on its own, so that they run beside the rest.
  foreach(part "corpus_44100:-k;r44100" "corpus_22050:-k;r22050" "package:-k;not corpus_pcm")
    string(REPLACE ":" ";" fields "${part}")
    list(POP_FRONT fields name)
    add_test(NAME python_${name}
      COMMAND ${QUIBEL_PYTHON} ${CMAKE_SOURCE_DIR}/python/tests/run.py ${fields})
    set_tests_properties(python_${name} PROPERTIES
      ENVIRONMENT "${QUIBEL_PYTHON_TEST_ENV}" SKIP_RETURN_CODE 77 TIMEOUT 1500)
  endforeach()
else()
  message(STATUS "No ${QUIBEL_PYTHON}: the Python package's tests are not registered")
endif()
