# Configures the fuzz preset in a folder of its own, compiles a library
# source that fuzz targets link and checks its object carries libFuzzer's
# coverage and the sanitizers' checks: a fuzzer is blind inside code built
# without them. One small object stands for all, as the preset's flags are
# global. About 5 s: the configure, and the object when its flags changed.
#   cmake -DSOURCE=dir -DPROBE=dir -P CheckInstrumented.cmake
set(objects platform/CMakeFiles/qir_platform.dir/common/Wav.cpp.o)

find_program(CLANGXX clang++)
find_program(NM nm)
if(NOT CLANGXX OR NOT NM)
  message("SKIP: the fuzz preset needs clang++ and nm")
  # The test's SKIP_RETURN_CODE.
  cmake_language(EXIT 77)
endif()

# Fresh: only what the preset says counts, not a cache of an earlier run.
execute_process(COMMAND ${CMAKE_COMMAND} --preset fuzz --fresh -B ${PROBE}
                WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed OUTPUT_QUIET
                ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR "the fuzz preset does not configure:\n${why}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${PROBE} --target ${objects}
                RESULT_VARIABLE failed OUTPUT_VARIABLE why ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR "the fuzz preset does not compile the libraries:\n${why}")
endif()

set(missing "")
foreach(object ${objects})
  execute_process(COMMAND ${NM} ${PROBE}/${object} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm cannot read ${object}")
  endif()
  # Coverage counters, AddressSanitizer's and UBSan's checks.
  foreach(mark __sancov_ __asan_ __ubsan_handle_)
    string(FIND "${symbols}" "${mark}" at)
    if(at EQUAL -1)
      string(APPEND missing "\n  ${object}: no ${mark} symbols")
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "the fuzz build leaves library code uninstrumented:${missing}")
endif()
message("the fuzz build instruments library code")
