# Included by tests/CMakeLists.txt. The fuzz targets (this folder, a project of its own) are
# built with clang++-14 as an external project of the sanitizer build, and CTest runs each
# for a short while. Only the sanitizer build has them: their flags do not follow the
# build's, and one short run of each is enough.
find_program(FUZZ_CXX clang++-14)
if(SANITIZE AND FUZZ_CXX)
  include(ExternalProject)
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  ExternalProject_Add(fuzz_targets
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${fuzz_dir}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${FUZZ_CXX}
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    INSTALL_COMMAND ""
    # The sources are the service's own: let the inner build decide what changed.
    BUILD_ALWAYS ON)
  foreach(target json head chunked)
    add_test(NAME fuzz_${target} COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz ${target} ${fuzz_dir})
    set_tests_properties(fuzz_${target} PROPERTIES ENVIRONMENT "FUZZ_SECONDS=30" TIMEOUT 600)
  endforeach()
endif()
