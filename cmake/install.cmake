# What cmake --install lays out. The installed tree works from whatever folder it is copied to:
#   bin/               the commands a user runs
#   lib/kvrim/         the system's programs and libraries and the simulated terminal's, where the commands
#                      look for them (ce::host::SystemFolders)
#   lib/               KVBase and the platform layer, for programs that link KVBase (base/CMakeLists.txt)
#   share/kvrim/       the terminal profiles and the sample sticks
#   share/man/man1/    the commands' manual pages
# Binaries find their libraries through $ORIGIN-relative RPATHs and each other from their own place.

set(kvrim_commands kvrim-sim kvrim-worker kvrim-pkgcheck kvrim-rcvsim kvrim-rcvupdate kvrim-stickfuzz)
set(kvrim_system_programs KVRIMInstaller Z41_Update_Tool kvrim-cmd kvrim-wpreg)
set(kvrim_system_libraries KVinstaller LibVexaUpdateWinCE4 kvterminal kvsim_keyboard
  kvsim_bios kvsim_bios_nogetinfo kvsim_bios_noinit kvsim_arm7_spi kvsim_arm7_spi_nofunc)

foreach(command ${kvrim_commands})
  set_target_properties(${command} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/kvrim;$ORIGIN/../lib")
endforeach()
foreach(part ${kvrim_system_programs} ${kvrim_system_libraries})
  set_target_properties(${part} PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
endforeach()
install(TARGETS ${kvrim_commands} RUNTIME DESTINATION bin)
install(TARGETS ${kvrim_system_programs} ${kvrim_system_libraries}
  RUNTIME DESTINATION lib/kvrim LIBRARY DESTINATION lib/kvrim)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/terminals/ DESTINATION share/kvrim/terminals
  FILES_MATCHING PATTERN "*.ini")
install(DIRECTORY ${CMAKE_BINARY_DIR}/examples/stick/ DESTINATION share/kvrim/stick)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/stick_de/ DESTINATION share/kvrim/stick_de)

# Manual pages of the commands, made at build time from their --help and --version texts; sanitizer builds,
# which serve the tests only, make none.
if(KVRIM_SANITIZE)
  return()
endif()
find_program(HELP2MAN help2man REQUIRED)
set(kvrim_man_folder ${CMAKE_BINARY_DIR}/share/man/man1)
set(kvrim-sim_summary "boot a simulated KV-RIM terminal and run a program from a stick on it")
set(kvrim-worker_summary "one call of the KV-RIM flash worker library on a simulated terminal")
set(kvrim-pkgcheck_summary "check a KV-RIM install stick before it goes out")
set(kvrim-rcvsim_summary "emulate a Z40/Z41 GNSS receiver on a pseudo-terminal")
set(kvrim-rcvupdate_summary "update the firmware of a Z40/Z41 GNSS receiver on a serial device")
set(kvrim-stickfuzz_summary "run generated install sticks on simulated KV-RIM terminals and check every run")
foreach(command ${kvrim_commands})
  set(page ${kvrim_man_folder}/${command}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kvrim_man_folder}
    COMMAND ${HELP2MAN} --no-info --name=${${command}_summary} --output=${page} $<TARGET_FILE:${command}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${command}
    COMMENT "Manual page of ${command}" VERBATIM)
  list(APPEND kvrim_man_pages ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${kvrim_man_pages})
install(FILES ${kvrim_man_pages} DESTINATION share/man/man1)
