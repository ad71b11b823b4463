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
set(literal "\"[^\"\\\\]*\"")
set(name "\"[A-Z]+\"")

# Appends to the list `out` the string literal of every match of `call` in `code`.
function(append_literals code call out)
  string(REGEX MATCHALL "${call}" calls "${code}")
  set(literals ${${out}})
  foreach(match IN LISTS calls)
    string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" text "${match}")
    list(APPEND literals "${text}")
  endforeach()
  set(${out} ${literals} PARENT_SCOPE)
endfunction()

set(prefixes)
set(suffixes)
file(GLOB sources ${SOURCES}/*.cpp)
foreach(source IN LISTS sources)
  file(READ ${source} code)
  append_literals("${code}" "writeLine\\([^,;]*,${space}${literal}${space}\\+" prefixes)
  append_literals("${code}" "writeLine\\([^,;]*,${space}[A-Za-z_]+${space}\\+${space}${literal}${space}\\)"
                  suffixes)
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

# Each literal of the list `known`, with the name before it (`before`) or
# after it (`after`), must be in `text`.
function(expect_shown label text known before after)
  foreach(piece IN LISTS ${known})
    regex_of("${piece}" pattern)
    if(NOT text MATCHES "${before}${pattern}${after}")
      string(REPLACE "${name}" "\"NAME\"" form "${before}${piece}${after}")
      list(APPEND problems "${label} does not show: ${form}")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

# Every match of `shape` in `text`, with the name taken out (`name_at`, the
# name anchored at one end), must begin with a literal of the list `known`.
function(expect_printed label text shape name_at known)
  string(REGEX MATCHALL "${shape}" shown "${text}")
  foreach(form IN LISTS shown)
    string(REGEX REPLACE "${name_at}" "" rest "${form}")
    set(printed FALSE)
    foreach(piece IN LISTS ${known})
      string(FIND "${rest}" "${piece}" at)
      if(at EQUAL 0)
        set(printed TRUE)
      endif()
    endforeach()
    if(NOT printed)
      list(APPEND problems "${label} shows a line the program does not print: ${form}")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

set(problems)
function(check_document label text)
  expect_shown(${label} "${text}" prefixes "" "${name}")
  expect_shown(${label} "${text}" suffixes "${name}" "")
  # Forms the document shows: words up to a colon before a name, or the text
  # after a name up to the end of its line (or of its table cell or code).
  expect_printed(${label} "${text}" "[A-Z][a-z]*( [a-z]+)*: ${name}" "${name}$" prefixes)
  expect_printed(${label} "${text}" "${name} [a-z][^\n\r`|\";]*" "^${name}" suffixes)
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
