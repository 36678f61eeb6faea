# The fuzz entry points: one source in fuzz/ each, with the libraries it reaches. Included by
# tests/fuzz_regressions, which builds them as libFuzzer programs (KVRIM_FUZZ, clang) or as regression
# tests that run every saved input (the normal build).
set(KVRIM_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)

# name|libraries (separated by ,)
set(kvrim_fuzz_targets
  "ini_value_w|kvinstaller_text"
  "ini_value_a|kvinstaller_text"
  "ini_section|kvinstaller_text"
  "private_profile|kvinstaller_text"
  "language_format|kvinstaller_text"
  "platform_format|kvplatform"
  "utf8_conversion|KVBase"
  "language_support|KVBase,kvplatform"
  "worker_command_line|kvflashworker"
  "command_tokens|kvinstaller_app"
  "identification_file|kvinstaller_app"
  "logo_bitmap|kvinstaller_app"
  "logo_bitmap_decode|kvinstaller_app"
  "logo_archive|kvinstaller_app"
  "hex_image|kvflashworker"
  "scan_firmware|rcvupdate_core"
  "boot_receive|rcvupdate_core"
  "wait_for_text|rcvupdate_core"
  "path_resolution|kvplatform"
)

# Adds the fuzz entry point `name` to `target` with its libraries.
function(kvrim_fuzz_sources target name libs)
  target_sources(${target} PRIVATE ${KVRIM_FUZZ_DIR}/${name}.cpp)
  string(REPLACE "," ";" lib_list "${libs}")
  target_link_libraries(${target} PRIVATE ${lib_list} Threads::Threads)
  # The co-processor check joins the worker library with its operation; until then it is built here.
  if(name STREQUAL "hex_image")
    get_target_property(worker_sources kvflashworker_objects SOURCES)
    if(NOT "arm7_program.cpp" IN_LIST worker_sources)
      target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/flashworker/arm7_program.cpp)
    endif()
  endif()
endfunction()
