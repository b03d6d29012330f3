# The generator of the files made from the libusbK name list, on small lists:
# what each kind of file holds, and the lists it must refuse.
#   cmake -DSCRIPT=libusbk/GenerateNames.cmake -DWORK=dir -P GenerateNamesTest.cmake
cmake_minimum_required(VERSION 3.25)

set(good "# a comment\nA_One\n\nB_Two   implemented\nC_Three\n")
# Each case: name|list|kind|omit|outcome. Outcome "ok:" is followed by texts
# the output must hold in this order, "no:" by texts it must not hold (both
# separated by ^), "error:" by a piece of the message.
set(cases
  "table|${good}|table||ok:QIR_LIBUSBK_NAME(A_One)^QIR_LIBUSBK_NAME(B_Two)^QIR_LIBUSBK_NAME(C_Three)"
  "unsupported|${good}|unsupported||ok:QIR_UNSUPPORTED(A_One)^QIR_UNSUPPORTED(C_Three)"
  "unsupported leaves out the implemented|${good}|unsupported||no:QIR_UNSUPPORTED(B_Two)"
  "map|${good}|map||ok:  global:^    A_One^    B_Two^    C_Three^  local:^    *"
  "map without one name|${good}|map|B_Two|no:B_Two"
  "a name twice|A_One\nA_One\n|map||error:A_One is listed twice"
  "a misspelt mark|A_One implemnted\n|map||error:cannot read the line"
  "an omitted name not listed|A_One\n|map|Z_Nine|error:Z_Nine, to be left out, is not listed"
  "an unknown kind|A_One\n|header||error:KIND is table, map or unsupported")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 names)
  list(GET fields 2 kind)
  list(GET fields 3 omit)
  list(GET fields 4 outcome)
  string(REGEX REPLACE "^([a-z]+):.*" "\\1" expect "${outcome}")
  string(REGEX REPLACE "^[a-z]+:" "" detail "${outcome}")
  string(REPLACE "^" ";" texts "${detail}")
  file(WRITE ${WORK}/names.txt "${names}")
  file(REMOVE ${WORK}/out)
  set(args -DNAMES=${WORK}/names.txt -DKIND=${kind} -DOUTPUT=${WORK}/out)
  if(omit)
    list(APPEND args -DOMIT=${omit})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${SCRIPT}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(text "")
  if(EXISTS ${WORK}/out)
    file(READ ${WORK}/out text)
  endif()
  set(wrong "")
  if(expect STREQUAL "error")
    # CMake wraps its messages.
    string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
    string(FIND "${err}" "${detail}" at)
    if(rc EQUAL 0 OR at LESS 0)
      set(wrong "expected the error \"${detail}\", got rc ${rc}: ${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    set(wrong "failed: ${err}")
  elseif(expect STREQUAL "ok")
    set(from 0)
    foreach(line IN LISTS texts)
      string(SUBSTRING "${text}" ${from} -1 rest)
      string(FIND "${rest}" "${line}" at)
      if(at LESS 0)
        set(wrong "\"${line}\" missing or out of order in:\n${text}")
        break()
      endif()
      math(EXPR from "${from} + ${at} + 1")
    endforeach()
  else()
    foreach(line IN LISTS texts)
      string(FIND "${text}" "${line}" at)
      if(at GREATER_EQUAL 0)
        set(wrong "\"${line}\" should not be in:\n${text}")
      endif()
    endforeach()
  endif()
  if(wrong)
    message(SEND_ERROR "${name}: ${wrong}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
