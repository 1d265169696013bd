# The Windows build's libraries, built once per deps folder from Debian's
# source packages by the cross toolchain (nothing third-party lives in the
# repository): libsodium, Brotli's decoder and GoogleTest. nlohmann-json and
# Boost (Asio, Beast) are header-only: their Debian headers are used as they
# are, through a folder that holds nothing else of the host's.
# Builds of one machine may share them (the windows-release preset uses the
# windows preset's).
set(TIDEWICK_WINDOWS_DEPS_DIR "${CMAKE_BINARY_DIR}/deps" CACHE PATH
  "Where the Windows build's libraries are built and kept")
set(_deps "${TIDEWICK_WINDOWS_DEPS_DIR}")
set(_prefix "${_deps}/install")
set(_jobs 2)

# apt-get source <package> into <folder>, unpacked with Debian's patches.
function(_tidewick_debian_source package folder)
  if(EXISTS "${folder}/.unpacked")
    return()
  endif()
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  message(STATUS "Fetching the Debian source of ${package}")
  execute_process(COMMAND apt-get source -qq ${package}
                  WORKING_DIRECTORY "${folder}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "apt-get source ${package} failed (is a deb-src entry set? scripts/setup adds one):\n${err}")
  endif()
  file(TOUCH "${folder}/.unpacked")
endfunction()

# Runs a command in `dir`; its output is shown only when it fails.
function(_tidewick_run what dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
endfunction()

# A CMake project of a Debian source, built and installed into the prefix.
function(_tidewick_cmake_dependency name package)
  if(EXISTS "${_deps}/${name}.built")
    return()
  endif()
  _tidewick_debian_source(${package} "${_deps}/src/${name}")
  file(GLOB source "${_deps}/src/${name}/*/CMakeLists.txt")
  get_filename_component(source "${source}" DIRECTORY)
  message(STATUS "Building ${name} for Windows")
  _tidewick_run("configuring ${name}" "${_deps}" ${CMAKE_COMMAND} -S "${source}" -B "${_deps}/build/${name}"
    -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_INSTALL_PREFIX=${_prefix} ${ARGN})
  _tidewick_run("building ${name}" "${_deps}" ${CMAKE_COMMAND} --build "${_deps}/build/${name}" -j ${_jobs})
  _tidewick_run("installing ${name}" "${_deps}" ${CMAKE_COMMAND} --install "${_deps}/build/${name}")
  file(TOUCH "${_deps}/${name}.built")
endfunction()

# libsodium: autotools, cross-configured for the same compiler.
if(NOT EXISTS "${_deps}/sodium.built")
  _tidewick_debian_source(libsodium "${_deps}/src/sodium")
  file(GLOB _sodium_source "${_deps}/src/sodium/*/configure.ac")
  get_filename_component(_sodium_source "${_sodium_source}" DIRECTORY)
  # Debian's source carries no generated configure script (it is made at
  # package build time).
  if(NOT EXISTS "${_sodium_source}/configure")
    _tidewick_run("preparing libsodium" "${_sodium_source}" autoreconf --force --install)
  endif()
  message(STATUS "Building libsodium for Windows")
  file(MAKE_DIRECTORY "${_deps}/build/sodium")
  _tidewick_run("configuring libsodium" "${_deps}/build/sodium" env CC=${CMAKE_C_COMPILER}
    "${_sodium_source}/configure" --host=x86_64-w64-mingw32 --prefix=${_prefix}
    --disable-shared --enable-static --disable-dependency-tracking --disable-debug)
  _tidewick_run("building libsodium" "${_deps}/build/sodium" make -j${_jobs} install)
  file(TOUCH "${_deps}/sodium.built")
endif()

# Brotli from Debian's bookworm suite (the security suite's source is not
# served); only its decoder is linked.
_tidewick_cmake_dependency(brotli brotli/bookworm -DBROTLI_DISABLE_TESTS=ON)
_tidewick_cmake_dependency(googletest googletest -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON)

add_library(tidewick::sodium STATIC IMPORTED GLOBAL)
set_target_properties(tidewick::sodium PROPERTIES
  IMPORTED_LOCATION "${_prefix}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include"
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1)

add_library(tidewick::brotlicommon STATIC IMPORTED GLOBAL)
set_target_properties(tidewick::brotlicommon PROPERTIES
  IMPORTED_LOCATION "${_prefix}/lib/libbrotlicommon-static.a")
add_library(tidewick::brotlidec STATIC IMPORTED GLOBAL)
set_target_properties(tidewick::brotlidec PROPERTIES
  IMPORTED_LOCATION "${_prefix}/lib/libbrotlidec-static.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include"
  INTERFACE_LINK_LIBRARIES tidewick::brotlicommon)

set(GTest_DIR "${_prefix}/lib/cmake/GTest")
find_package(GTest REQUIRED CONFIG NO_CMAKE_FIND_ROOT_PATH)

# The host's header-only libraries, and nothing else of /usr/include.
set(_headers "${_deps}/host-headers")
file(MAKE_DIRECTORY "${_headers}")
foreach(folder nlohmann boost)
  if(NOT EXISTS "${_headers}/${folder}")
    file(CREATE_LINK "/usr/include/${folder}" "${_headers}/${folder}" SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_headers}")
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_headers}"
  INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB;_WIN32_WINNT=0x0A00;WIN32_LEAN_AND_MEAN;NOMINMAX"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
