# The Windows cross build: the windows only with Qt for Windows (found by
# cmake/toolchain-mingw64-qt.cmake), and the MinGW runtime DLLs copied
# beside the programs so they start from the build folder as from the package.

# Named in every program's version information and in the installer.
set(QIR_PRODUCT "QIR Service Tools")
set(QIR_PUBLISHER "QIR Service Tools developers" CACHE STRING
    "Publisher in the programs' version information and the uninstall entry")
set(QIR_ICON_DIR ${CMAKE_SOURCE_DIR}/packaging/windows/icons)
# The four numbers Windows' version information takes.
set(QIR_VERSION4 ${CMAKE_PROJECT_VERSION_MAJOR}.${CMAKE_PROJECT_VERSION_MINOR}.${CMAKE_PROJECT_VERSION_PATCH}.0)

# Writes NAME's manifest and resource script (icon, manifest, version) into
# the build tree and sets OUT_RC to the script. Any host can write them; only
# the Windows build compiles them.
function(qir_windows_resource_files NAME DESCRIPTION OUT_RC)
  set(dir ${CMAKE_BINARY_DIR}/resources/${NAME})
  set(QIR_RC_NAME ${NAME})
  set(QIR_RC_DESCRIPTION ${DESCRIPTION})
  set(QIR_RC_VERSION ${QIR_VERSION})
  set(QIR_RC_VERSION4 ${QIR_VERSION4})
  string(REPLACE "." "," QIR_RC_VERSION_COMMAS ${QIR_RC_VERSION4})
  set(QIR_RC_ICON ${QIR_ICON_DIR}/${NAME}.ico)
  set(QIR_RC_MANIFEST ${dir}/${NAME}.manifest)
  if(NOT EXISTS ${QIR_RC_ICON})
    message(FATAL_ERROR "No icon ${QIR_RC_ICON} (scripts/make-icons.sh draws them)")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.manifest.in ${QIR_RC_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/${NAME}.rc @ONLY)
  # windres reads the icon and the manifest itself; the build cannot see that.
  set_source_files_properties(${dir}/${NAME}.rc PROPERTIES
    OBJECT_DEPENDS "${QIR_RC_ICON};${QIR_RC_MANIFEST}")
  set(${OUT_RC} ${dir}/${NAME}.rc PARENT_SCOPE)
endfunction()

# Gives the program TARGET its resources: on Windows the manifest, version
# information and icon inside the .exe; with QT_ICON the same icon as the
# Qt resource :/icons/TARGET.png for its windows, on every host.
function(qir_add_program_resources TARGET DESCRIPTION)
  cmake_parse_arguments(PARSE_ARGV 2 arg "QT_ICON" "" "")
  if(arg_QT_ICON)
    set(qrc ${CMAKE_BINARY_DIR}/resources/${TARGET}/${TARGET}-icon.qrc)
    # Written only when its text changes: a newer file would make the
    # target's generated code, and all that uses it, build again.
    file(CONFIGURE OUTPUT ${qrc} CONTENT
         "<RCC>\n <qresource prefix=\"/icons\">\n  <file alias=\"${TARGET}.png\">${QIR_ICON_DIR}/${TARGET}.png</file>\n </qresource>\n</RCC>\n")
    target_sources(${TARGET} PRIVATE ${qrc})
    set_target_properties(${TARGET} PROPERTIES AUTORCC ON)
  endif()
  if(WIN32)
    qir_windows_resource_files(${TARGET} "${DESCRIPTION}" rc)
    target_sources(${TARGET} PRIVATE ${rc})
  endif()
endfunction()

# The linker stamps a Windows program with the time it was linked; without
# that, the same commit links the same bytes (the zip is checked to be the
# same twice, tests/packaging/zip_repro_test.sh, with a program linked so).
set(QIR_WINDOWS_LINK_FLAGS -Wl,--no-insert-timestamp)

if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

add_link_options(${QIR_WINDOWS_LINK_FLAGS})

enable_language(RC)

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
