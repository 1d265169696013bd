# The build tools that run while the project builds. A native build builds
# them as its own targets; a cross build builds them for the build machine in
# a project of their own, with the build machine's compiler. Defines
#   TIDEWICK_EMBED_FILES          the embed-files program to run
#   TIDEWICK_EMBED_FILES_DEPENDS  what a command running it depends on
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(_host "${CMAKE_BINARY_DIR}/host-tools")
  ExternalProject_Add(host_embed_files
    SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/embed-files"
    BINARY_DIR "${_host}/embed-files"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTIDEWICK_WARNINGS_AS_ERRORS=${TIDEWICK_WARNINGS_AS_ERRORS}
    # The build machine's compiler, whatever the cross build was given.
    CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:FILEPATH= -DCMAKE_CROSSCOMPILING_EMULATOR:STRING=
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${_host}/embed-files/embed-files")
  set(TIDEWICK_EMBED_FILES "${_host}/embed-files/embed-files")
  set(TIDEWICK_EMBED_FILES_DEPENDS host_embed_files "${_host}/embed-files/embed-files")
else()
  add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/embed-files" "${CMAKE_BINARY_DIR}/tools/embed-files")
  set(TIDEWICK_EMBED_FILES embed_files)
  set(TIDEWICK_EMBED_FILES_DEPENDS embed_files)
endif()
