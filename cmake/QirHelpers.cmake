# A GoogleTest executable registered with CTest.
#   qir_add_gtest(NAME name SOURCES ... LIBS ... [LABELS label])
function(qir_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qir_test_support GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  # Real-time exchanges with the box simulator answer within milliseconds;
  # they run alone so a loaded machine does not starve them.
  set(props RUN_SERIAL FALSE)
  if("realtime" IN_LIST T_LABELS)
    set(props RUN_SERIAL TRUE)
  endif()
  # The properties reach the discovered tests as one flat list, which this
  # CMake's test discovery re-splits: an empty label would take the next
  # name as its value, and a second label would become a property name.
  list(LENGTH T_LABELS count)
  if(count GREATER 1)
    message(FATAL_ERROR "${T_NAME}: qir_add_gtest takes one label (${T_LABELS})")
  elseif(count EQUAL 1)
    list(APPEND props LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# A fuzz target. With QIR_FUZZ it is a libFuzzer binary (clang); the fuzz
# preset compiles every project library with coverage and sanitizers too, and
# only the harness links libFuzzer itself. Otherwise it is a replay program run
# by CTest over the seed corpus plus a batch of random and mutated inputs, so
# every build exercises the target's entry point.
#   qir_add_fuzz_target(NAME name SOURCES ... LIBS ... [CORPUS dir])
function(qir_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QIR_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  else()
    add_executable(${F_NAME} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    if(QIR_BUILD_TESTS)
      set(corpus "")
      if(F_CORPUS)
        set(corpus ${F_CORPUS})
      endif()
      add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${corpus})
      set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz)
    endif()
  endif()
endfunction()

# Writes OUTPUT at build time from the one list of libusbK names
# (libusbk/names.txt); KIND is table, map or unsupported (see
# libusbk/GenerateNames.cmake). List OUTPUT among a target's sources, in the
# same folder, to have it made before the target.
#   qir_libusbk_names(KIND kind OUTPUT file [OMIT name])
function(qir_libusbk_names)
  cmake_parse_arguments(N "" "KIND;OUTPUT;OMIT" "" ${ARGN})
  set(script ${PROJECT_SOURCE_DIR}/libusbk/GenerateNames.cmake)
  set(list ${PROJECT_SOURCE_DIR}/libusbk/names.txt)
  set(omit "")
  if(N_OMIT)
    set(omit -DOMIT=${N_OMIT})
  endif()
  add_custom_command(OUTPUT ${N_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DNAMES=${list} -DKIND=${N_KIND} -DOUTPUT=${N_OUTPUT} ${omit}
            -P ${script}
    DEPENDS ${list} ${script}
    COMMENT "Writing ${N_OUTPUT} from the libusbK names"
    VERBATIM)
endfunction()
