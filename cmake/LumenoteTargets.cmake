# Shared compile settings and helpers for the project's targets.

set(LUMENOTE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wno-unused-parameter -Wno-missing-field-initializers)

# Debug builds stay reasonably fast: the tests decode media and run models under the sanitizers.
set(CMAKE_C_FLAGS_DEBUG "-g -O1 -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_DEBUG "-g -O1 -fno-omit-frame-pointer")

option(LUMENOTE_TSAN "Build with ThreadSanitizer (not together with LUMENOTE_SANITIZE)" OFF)
if(LUMENOTE_SANITIZE AND LUMENOTE_TSAN)
  message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be combined; pick one")
endif()

if(LUMENOTE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(LUMENOTE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# lumenote_library(<name> [SHARED] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One library per subsystem folder; its headers are included as "<folder>/<Header>.h".
function(lumenote_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${LUMENOTE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# lumenote_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENVIRONMENT ...])
# A GoogleTest executable run by CTest; every test gets the offscreen Qt platform and SDL's
# disk audio driver so that nothing needs a display or a sound card.
function(lumenote_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${LUMENOTE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumenote_test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    LUMENOTE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LUMENOTE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    LUMENOTE_CACHE_DIR="${LUMENOTE_CACHE}"
    LUMENOTE_WHISPER_SOURCE="${LUMENOTE_WHISPER_SOURCE}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # intercept_tls_get_addr=0: GCC 12's sanitizer runtime takes a dynamic TLS block that happens to
  # start 16 bytes into a page for one with an old glibc header and reads a bogus range before it,
  # so the leak check's tracer crashes now and then at exit ("Tracer caught signal 11").
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=disk;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1:print_suppressions=0;${ARG_ENVIRONMENT}")
endfunction()
