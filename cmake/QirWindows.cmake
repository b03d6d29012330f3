# The Windows cross build: the windows only with Qt for Windows (found by
# cmake/toolchain-mingw64-qt.cmake), and the MinGW runtime DLLs copied
# beside the programs so they start from the build folder as from the package.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

if(QIR_BUILD_GUI AND NOT QIR_WINDOWS_QT)
  message(STATUS "No Qt for Windows (scripts/qt-windows.sh builds it): the windows are left out")
  set(QIR_BUILD_GUI OFF)
endif()

set(QIR_MINGW_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "MinGW runtime ${dll} not found (${CMAKE_CXX_COMPILER})")
  endif()
  list(APPEND QIR_MINGW_RUNTIME_DLLS ${_path})
endforeach()
file(COPY ${QIR_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
