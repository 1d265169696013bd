# Compiler warnings for the project's own targets; errors in CI and release.
option(TIDEWICK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(tidewick_warnings INTERFACE)
target_compile_options(tidewick_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wformat=2
  -Wimplicit-fallthrough
  $<$<BOOL:${TIDEWICK_WARNINGS_AS_ERRORS}>:-Werror>)
