# The host-command stand-in for a cross build. The stand-in plays the
# appliance's host commands in the tests; it is not part of the firmware, so
# it is built for the machine that runs the tests. Under qemu-user a test
# program's start of a build-machine program runs it natively, whereas
# a spawned ARM program would need binfmt_misc registrations, which a
# container often lacks. Included from platform/CMakeLists.txt.
if(NOT NASALERT_HOST_CC)
  set(NASALERT_HOST_CC cc)
endif()
set(standin_source ${CMAKE_CURRENT_SOURCE_DIR}/commands/standin.c)
set(standin_binary ${CMAKE_CURRENT_BINARY_DIR}/host/nasalert-standin-native)
add_custom_command(OUTPUT ${standin_binary}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/host
  COMMAND ${NASALERT_HOST_CC} -std=gnu99 -O2 -Wall -Wextra -o ${standin_binary} ${standin_source}
  DEPENDS ${standin_source}
  COMMENT "Building the host-command stand-in for the build machine"
  VERBATIM)
add_custom_target(nasalert-standin-host ALL DEPENDS ${standin_binary})
add_executable(nasalert-standin IMPORTED GLOBAL)
set_target_properties(nasalert-standin PROPERTIES IMPORTED_LOCATION ${standin_binary})
add_dependencies(nasalert-standin nasalert-standin-host)
