# Fails unless a program's dynamic relocations include one of the given kind
# against each named symbol, so that a test built to exercise that kind of
# relocation really does.
#   cmake -DREADELF=... -DPROGRAM=... -DKIND=COPY -DSYMBOLS="a;b" -P check_relocation.cmake
execute_process(COMMAND ${READELF} -r -W ${PROGRAM} OUTPUT_VARIABLE relocations RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${PROGRAM}")
endif()
foreach(symbol ${SYMBOLS})
  if(NOT relocations MATCHES "R_[A-Z0-9_]+_${KIND} [^\n]* ${symbol}(@|\n| )")
    message(FATAL_ERROR "${PROGRAM} has no ${KIND} relocation for ${symbol}:\n${relocations}")
  endif()
endforeach()
message(STATUS "${KIND} relocations for ${SYMBOLS}")
