# Cross build for 64-bit Windows, with the windows when scripts/qt-windows.sh
# has built Qt for Windows: then Qt's own toolchain file leads and chains to
# ours; without it the build is the GUI-free one.
# QIR_WINDOWS_QT names the Qt folder; by default the cache folder the script
# builds into, for the version of the host's Qt.
if(NOT QIR_WINDOWS_QT)
  set(_host_qt_version /usr/lib/x86_64-linux-gnu/cmake/Qt6/Qt6ConfigVersionImpl.cmake)
  if(EXISTS ${_host_qt_version})
    file(STRINGS ${_host_qt_version} _line REGEX "set\\(PACKAGE_VERSION \"")
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" _version "${_line}")
    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
      set(_cache $ENV{XDG_CACHE_HOME})
    else()
      set(_cache $ENV{HOME}/.cache)
    endif()
    set(_qt ${_cache}/qir/qt-${_version}-mingw)
    if(EXISTS ${_qt}/lib/cmake/Qt6/qt.toolchain.cmake)
      set(QIR_WINDOWS_QT ${_qt} CACHE PATH "Qt for Windows (scripts/qt-windows.sh)")
    endif()
  endif()
endif()

if(QIR_WINDOWS_QT)
  set(QT_CHAINLOAD_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw64.cmake)
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  include(${QIR_WINDOWS_QT}/lib/cmake/Qt6/qt.toolchain.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw64.cmake)
endif()
