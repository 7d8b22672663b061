# Every outside library, as Debian 12 ships it, plus whisper.cpp built by tools/setup.sh.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus Network)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavutil>=57 libavcodec>=59 libavformat>=59 libavfilter>=8 libavdevice>=59
  libswresample>=4 libswscale>=6)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2>=2.0.20 SDL2_mixer>=2.6)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3>=3.35)
pkg_check_modules(SENTENCEPIECE REQUIRED IMPORTED_TARGET sentencepiece)

set(CMAKE_AUTOMOC OFF)
set(CMAKE_AUTORCC OFF)

# whisper.cpp: the shared library and its ggml companions from the cached build. Its own CMake
# package insists on folders a library-only install lacks, so the target is declared here.
# A new prefix (a patched build) is searched anew, not answered from the cache.
if(NOT "${LUMENOTE_WHISPER_PREFIX}" STREQUAL "${LUMENOTE_WHISPER_FOUND_IN}")
  unset(WHISPER_INCLUDE_DIR CACHE)
  unset(WHISPER_LIBRARY CACHE)
  unset(GGML_LIBRARY CACHE)
  unset(GGML_BASE_LIBRARY CACHE)
  unset(GGML_CPU_LIBRARY CACHE)
endif()
set(LUMENOTE_WHISPER_FOUND_IN "${LUMENOTE_WHISPER_PREFIX}" CACHE INTERNAL "prefix the whisper.cpp paths were found in")
find_path(WHISPER_INCLUDE_DIR whisper.h HINTS ${LUMENOTE_WHISPER_PREFIX}/include REQUIRED)
find_library(WHISPER_LIBRARY whisper HINTS ${LUMENOTE_WHISPER_PREFIX}/lib REQUIRED)
find_library(GGML_LIBRARY ggml HINTS ${LUMENOTE_WHISPER_PREFIX}/lib REQUIRED)
find_library(GGML_BASE_LIBRARY ggml-base HINTS ${LUMENOTE_WHISPER_PREFIX}/lib REQUIRED)
# libggml needs libggml-cpu but carries no search path of its own; linking it directly lets the
# executable's run path find it.
find_library(GGML_CPU_LIBRARY ggml-cpu HINTS ${LUMENOTE_WHISPER_PREFIX}/lib REQUIRED)
add_library(whisper::whisper SHARED IMPORTED GLOBAL)
set_target_properties(whisper::whisper PROPERTIES
  IMPORTED_LOCATION ${WHISPER_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${WHISPER_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "${GGML_LIBRARY};${GGML_BASE_LIBRARY};${GGML_CPU_LIBRARY}")
# A run path of the old kind (DT_RPATH) also serves the libraries' own dependencies (libwhisper
# needs libggml, libggml needs libggml-cpu), which a DT_RUNPATH does not; the linker may also
# drop the ggml libraries an executable does not call directly.
set_property(TARGET whisper::whisper APPEND PROPERTY INTERFACE_LINK_OPTIONS "LINKER:--disable-new-dtags")
get_filename_component(WHISPER_LIBRARY_DIR ${WHISPER_LIBRARY} DIRECTORY)
set(CMAKE_BUILD_RPATH ${WHISPER_LIBRARY_DIR})
set(CMAKE_INSTALL_RPATH ${WHISPER_LIBRARY_DIR})
