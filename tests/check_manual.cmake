# The man page as groff reads it, all warnings on: any message fails.
#   cmake -DGROFF=groff -DPAGE=pgta2jpeg.1 -P check_manual.cmake
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff warns about ${PAGE}:\n${out}${err}")
endif()
