# The functions the build files use to list sources and to make programs.
#
# Each folder of src/ lists its own sources in its CMakeLists.txt through tollaven_library();
# platform files are chosen there by an if(WIN32). The core library, tollaven_core, is the
# folders' libraries together; every program links it.

# What every library of the core and every program that links the core compiles against: the
# source tree and the generated headers, SQLite, PCRE2, and the platform's own libraries.
add_library(tollaven_common INTERFACE)
target_include_directories(tollaven_common INTERFACE ${CMAKE_SOURCE_DIR}/src
                           ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(tollaven_common INTERFACE SQLite::SQLite3 PkgConfig::PCRE2)
if(WIN32)
  target_link_libraries(tollaven_common INTERFACE ole32 advapi32 user32 gdi32 ws2_32)
  target_compile_definitions(tollaven_common INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                             NOMINMAX)
else()
  target_link_libraries(tollaven_common INTERFACE PkgConfig::SYSTEMD)
endif()

add_library(tollaven_core STATIC)
target_link_libraries(tollaven_core PUBLIC tollaven_common)

# tollaven_library(<folder> SOURCES <file>... [TESTS <file>...])
#
# One folder's library of the core, tollaven_<folder>, from the SOURCES (relative to the
# folder), whose objects go into tollaven_core. TESTS are the folder's test sources and the
# fakes they use; they go into the unit test program (tollaven_tests), in the order listed.
function(tollaven_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;TESTS")
  add_library(tollaven_${folder} OBJECT ${ARG_SOURCES})
  target_link_libraries(tollaven_${folder} PUBLIC tollaven_common)
  target_link_libraries(tollaven_core PUBLIC tollaven_${folder})
  list(TRANSFORM ARG_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY TOLLAVEN_UNIT_TESTS ${ARG_TESTS})
endfunction()

# tollaven_test_program(<name> <source>...)
#
# A test program (or a benchmark that runs the built programs): links the core, sees tests/
# (for support/), and knows where the built programs are (TOLLAVEN_SVC_PATH, and on Linux, where
# the tests start them, TOLLAVEN_CAP_PATH and, once defined, TOLLAVEN_SVC_TESTTICK_PATH) and the
# source tree (TOLLAVEN_SOURCE_DIR); it is built after them.
function(tollaven_test_program name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE tollaven_core)
  target_compile_definitions(${name} PRIVATE
    TOLLAVEN_SVC_PATH="$<TARGET_FILE:tollavensvc>"
    TOLLAVEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${name} tollavensvc)
  if(TARGET tollavensvc_testtick)
    target_compile_definitions(${name} PRIVATE
      TOLLAVEN_SVC_TESTTICK_PATH="$<TARGET_FILE:tollavensvc_testtick>")
    add_dependencies(${name} tollavensvc_testtick)
  endif()
  if(TARGET tollavencap AND NOT WIN32)
    target_compile_definitions(${name} PRIVATE TOLLAVEN_CAP_PATH="$<TARGET_FILE:tollavencap>")
    add_dependencies(${name} tollavencap)
  endif()
endfunction()
