include_guard(GLOBAL)
set(CORVANE_ASSETS_PLACEHOLDER ${CMAKE_CURRENT_LIST_DIR}/../../tools/assets/placeholder CACHE INTERNAL "")

# corvane_embed_assets(<target> <dist dir> [FUNCTION <name>])
# Compiles the files of <dist dir> into <target>, reachable through
# `fw::AssetSet <name>()` (default corvane_embedded_assets). A folder without
# index.html (the interface not built yet) embeds a placeholder page instead.
function(corvane_embed_assets target dist_dir)
  cmake_parse_arguments(ARG "" "FUNCTION" "" ${ARGN})
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION corvane_embedded_assets)
  endif()
  # Re-run the configuration when the folder appears or goes away.
  get_filename_component(parent ${dist_dir} DIRECTORY)
  file(GLOB _probe CONFIGURE_DEPENDS LIST_DIRECTORIES true ${parent}/*)
  if(NOT EXISTS ${dist_dir}/index.html)
    message(WARNING "${dist_dir} holds no built interface: ${target} embeds a placeholder page. Build ui/ first to embed the real one.")
    set(dist_dir ${CORVANE_ASSETS_PLACEHOLDER})
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dist_dir}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${ARG_FUNCTION}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND corvane-embed-assets ${dist_dir} ${out} ${ARG_FUNCTION}
    DEPENDS corvane-embed-assets ${files}
    COMMENT "Embedding ${dist_dir} into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
