# The report lines are the program's contract with its users: every form the
# sources can print must be shown in each document, and no document may show
# a form that the sources no longer print.
#   cmake -DSOURCES=src -DREADME=README.md -DWINDOWS_README=packaging/README.txt
#         -DGROFF=groff -DMANUAL=build/release/pgta2jpeg.1 -P check_report_lines.cmake
#
# A form is a literal joined to a quoted name in a writeLine call: either
# "LITERAL" + name (shown as LITERAL"NAME") or name + "LITERAL" (shown as
# "NAME"LITERAL). A document shows the name as a word in capitals in double
# quotes ("NAME", "OUTPUT", "PATH"), the form whole on one line.

cmake_minimum_required(VERSION 3.25)

set(space "[ \t\r\n]*")
set(prefixes)
set(suffixes)
file(GLOB sources ${SOURCES}/*.cpp)
foreach(source IN LISTS sources)
  file(READ ${source} code)
  string(REGEX MATCHALL "writeLine\\([^,;]*,${space}\"[^\"\\\\]*\"${space}\\+" calls "${code}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" literal "${call}")
    list(APPEND prefixes "${literal}")
  endforeach()
  string(REGEX MATCHALL "writeLine\\([^,;]*,${space}[A-Za-z_]+${space}\\+${space}\"[^\"\\\\]*\"${space}\\)"
         calls "${code}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" literal "${call}")
    list(APPEND suffixes "${literal}")
  endforeach()
endforeach()
list(LENGTH prefixes prefix_count)
list(LENGTH suffixes suffix_count)
if(prefix_count EQUAL 0 OR suffix_count EQUAL 0)
  message(FATAL_ERROR "found no report lines in ${SOURCES}: the check no longer reads the sources right")
endif()

function(regex_of text out)
  string(REGEX REPLACE "([][.*+?^$()|\\\\{}])" "\\\\\\1" escaped "${text}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()

set(name "\"[A-Z]+\"")
set(problems)
function(check_document label text)
  foreach(prefix IN LISTS prefixes)
    regex_of("${prefix}" pattern)
    if(NOT text MATCHES "${pattern}${name}")
      list(APPEND problems "${label} does not show: ${prefix}\"NAME\"")
    endif()
  endforeach()
  foreach(suffix IN LISTS suffixes)
    regex_of("${suffix}" pattern)
    if(NOT text MATCHES "${name}${pattern}")
      list(APPEND problems "${label} does not show: \"NAME\"${suffix}")
    endif()
  endforeach()
  # Forms the document shows: words up to a colon before a name, or the text
  # after a name up to the end of its line (or of its table cell or code).
  string(REGEX MATCHALL "[A-Z][a-z]*( [a-z]+)*: ${name}" shown "${text}")
  foreach(form IN LISTS shown)
    string(REGEX REPLACE "\"[A-Z]+\"$" "" prefix "${form}")
    if(NOT prefix IN_LIST prefixes)
      list(APPEND problems "${label} shows a line the program does not print: ${form}")
    endif()
  endforeach()
  string(REGEX MATCHALL "${name} [a-z][^\n\r`|\";]*" shown "${text}")
  foreach(form IN LISTS shown)
    string(REGEX REPLACE "^\"[A-Z]+\"" "" rest "${form}")
    set(known FALSE)
    foreach(suffix IN LISTS suffixes)
      string(FIND "${rest}" "${suffix}" at)
      if(at EQUAL 0)
        set(known TRUE)
      endif()
    endforeach()
    if(NOT known)
      list(APPEND problems "${label} shows a line the program does not print: ${form}")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

foreach(document IN ITEMS ${README} ${WINDOWS_README})
  file(READ ${document} text)
  check_document(${document} "${text}")
endforeach()
# The manual as a reader sees it: plain text, long lines, no hyphenation.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=300n -rHY=0 ${MANUAL}
                RESULT_VARIABLE failed OUTPUT_VARIABLE manual ERROR_VARIABLE err)
if(failed)
  message(FATAL_ERROR "groff cannot render ${MANUAL}: ${err}")
endif()
check_document(${MANUAL} "${manual}")

if(problems)
  list(JOIN problems "\n" report)
  message(FATAL_ERROR "${report}")
endif()
list(JOIN prefixes " | " shown_prefixes)
list(JOIN suffixes " | " shown_suffixes)
message(STATUS "every document shows the report lines: ${shown_prefixes} | ${shown_suffixes}")
