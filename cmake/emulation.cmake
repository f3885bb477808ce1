# Cross builds run their tests under user-mode emulation (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR). Included from tests/CMakeLists.txt.

# A target program that a test starts itself (not through CTest): the build
# machine's kernel cannot execute it directly (no binfmt_misc registration
# is assumed), so in a cross build the test is given a launcher that runs
# it under the emulator and passes every argument on unchanged.
#   nasalert_program_for_tests(<target> <variable for the path to start>)
function(nasalert_program_for_tests target out)
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(words "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND words "'${word}' ")
  endforeach()
  set(launcher ${CMAKE_CURRENT_BINARY_DIR}/emulated/${target})
  file(GENERATE OUTPUT ${launcher}
    CONTENT "#!/bin/sh\nexec ${words}'$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  set(${out} ${launcher} PARENT_SCOPE)
endfunction()

# Behaviour that user-mode emulation does not reproduce: tests that need it
# are disabled in cross builds and listed by CTest as "Not Run (Disabled)".
if(CMAKE_CROSSCOMPILING)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_LIST_DIR}/emulation_gaps.cmake)
endif()
