# Reads the version resource and the manifest back from the built .exe:
#   cmake -DWINDRES=... -DPROGRAM=pgta2jpeg.exe -DVERSION=1.2.3 -DLICENSE=LICENSE -P check_resources.cmake
execute_process(COMMAND ${WINDRES} -i ${PROGRAM} -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "windres could not read the resources of ${PROGRAM}")
endif()
file(STRINGS ${LICENSE} copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REPLACE "." ", " numeric_version "${VERSION}")
set(expected
  "FILEVERSION ${numeric_version}, 0"
  "PRODUCTVERSION ${numeric_version}, 0"
  "VALUE \"FileDescription\", \"Extracts the JPEG from Snapmatic photo files\""
  "VALUE \"ProductName\", \"pgta2jpeg\""
  "VALUE \"FileVersion\", \"${VERSION}\""
  "VALUE \"ProductVersion\", \"${VERSION}\""
  "VALUE \"OriginalFilename\", \"pgta2jpeg.exe\""
  "VALUE \"LegalCopyright\", \"${copyright}\""
  "1 24 /* RT_MANIFEST */"
  "requestedExecutionLevel level=\"\"asInvoker\"\""
  "supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\""
  ">true</longPathAware>"
  ">UTF-8</activeCodePage>")
foreach(text IN LISTS expected)
  string(FIND "${resources}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} lacks: ${text}\n--- its resources:\n${resources}")
  endif()
endforeach()
