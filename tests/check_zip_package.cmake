# Makes the Windows .zip with cpack, unpacks it, and converts a small folder
# with the .exe from it under Wine:
#   cmake -DBINARY_DIR=... -DWINE_RUN=... -DWINE_PREFIX=... -DVERSION=... -DOBJDUMP=...
#         -P check_zip_package.cmake
set(scratch ${BINARY_DIR}/zip-check)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/unpacked ${scratch}/folder)

execute_process(COMMAND cpack -G ZIP -B ${scratch}/package WORKING_DIRECTORY ${BINARY_DIR}
                RESULT_VARIABLE status OUTPUT_QUIET)
set(zip ${scratch}/package/pgta2jpeg-${VERSION}-win64.zip)
if(NOT status EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack did not make ${zip}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${scratch}/unpacked)
foreach(member pgta2jpeg.exe README.txt LICENSE.txt)
  if(NOT EXISTS ${scratch}/unpacked/${member})
    message(FATAL_ERROR "the zip lacks ${member}")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -h ${scratch}/unpacked/pgta2jpeg.exe OUTPUT_VARIABLE sections
                COMMAND_ERROR_IS_FATAL ANY)
if(sections MATCHES "\\.debug")
  message(FATAL_ERROR "the zip's pgta2jpeg.exe carries debug sections")
endif()
# Text files for Notepad: every line ends with CR LF.
foreach(member README.txt LICENSE.txt)
  file(READ ${scratch}/unpacked/${member} bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  string(REPLACE "0d 0a " "" bare "${bytes}")
  if(bytes STREQUAL "" OR bare MATCHES "0[ad] ")
    message(FATAL_ERROR "${member} has a line end that is not CR LF")
  endif()
endforeach()

execute_process(COMMAND printf "head\\377\\330\\377\\340\\000\\020JFIF\\000\\001tail"
                OUTPUT_FILE ${scratch}/folder/PGTA1.txt)
execute_process(COMMAND ${WINE_RUN} ${WINE_PREFIX} ${scratch}/unpacked/pgta2jpeg.exe
                WORKING_DIRECTORY ${scratch}/folder
                INPUT_FILE /dev/null
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "\"PGTA1.txt\" has been successfully converted into jpeg.\n"
   OR NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected run: status ${status}, stdout [${out}], stderr [${err}]")
endif()
file(SIZE ${scratch}/folder/PGTA1_img.jpeg size)
if(NOT size EQUAL 16)
  message(FATAL_ERROR "PGTA1_img.jpeg holds ${size} bytes, not 16")
endif()
file(REMOVE_RECURSE ${scratch})
