# Compiler warnings for the project's own targets; errors in CI and release.
option(TIDEWICK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(tidewick_warnings INTERFACE)
target_compile_options(tidewick_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wformat=2
  -Wimplicit-fallthrough
  $<$<BOOL:${TIDEWICK_WARNINGS_AS_ERRORS}>:-Werror>)

# Sanitizer builds (the asan and tsan presets): every target of the project is
# instrumented, and the first error ends the program.
set(TIDEWICK_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (tests only)")
if(TIDEWICK_SANITIZE)
  if(TIDEWICK_RELEASE)
    message(FATAL_ERROR "A release build refuses TIDEWICK_SANITIZE")
  endif()
  add_compile_options(-fsanitize=${TIDEWICK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(TIDEWICK_SANITIZE MATCHES "undefined")
    # The web engine, built without type information, releases its own
    # shared pointers through the standard library's templates that our
    # executable exports; the checked copy then takes the engine's objects for
    # bad ones (an "invalid vptr" inside JSC::VM's destructor) and ends the
    # Launcher. That one check is off; the rest of the undefined-behaviour
    # checks stay.
    add_compile_options(-fno-sanitize=vptr)
  endif()
  if(TIDEWICK_SANITIZE MATCHES "thread")
    # Boost.Asio's schedulers use std::atomic_thread_fence, which GCC warns
    # ThreadSanitizer does not model; their queues are guarded by mutexes,
    # which it does. The warning, not the checking, is off.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=${TIDEWICK_SANITIZE})
endif()
