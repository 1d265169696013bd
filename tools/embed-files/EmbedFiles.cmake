# Helpers that compile files into a target with the embed-files tool
# (TIDEWICK_EMBED_FILES, from tools/HostTools.cmake).

# tidewick_embed_file(<target> <input> <function>): <function>() returns the
# bytes of <input> as a std::string_view.
function(tidewick_embed_file target input function)
  get_filename_component(name "${input}" NAME)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${TIDEWICK_EMBED_FILES} file "${input}" "${output}" "${function}"
    DEPENDS ${TIDEWICK_EMBED_FILES_DEPENDS} "${input}"
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()

# tidewick_embed_tree(<target> <folder> <function> [DEPENDS <files or targets>…]):
# <function>() returns every file below <folder>, Brotli-compressed, as
# std::span<const tidewick::shell::EmbeddedFile>. The folder is read when the
# build runs; DEPENDS names what makes it change.
function(tidewick_embed_tree target folder function)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  string(MAKE_C_IDENTIFIER "${function}" name)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${TIDEWICK_EMBED_FILES} tree "${folder}" "${output}" "${function}"
    DEPENDS ${TIDEWICK_EMBED_FILES_DEPENDS} ${E_DEPENDS}
    COMMENT "Embedding the files of ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
