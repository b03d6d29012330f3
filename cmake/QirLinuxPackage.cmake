# The Debian package (scripts/package-linux.sh runs cpack on the release
# build). The programs and our libusbK.so share a private folder, as on
# Windows, so the binding's program-folder lookup finds the library there:
# /usr/bin holds links to them, and the kernel's /proc/self/exe names the
# folder the link points into. The folder is under /usr/libexec rather than
# /usr/lib: CPack gives a package with a library in /usr/lib or a folder
# right under it ldconfig calls, which a library that nothing links against
# does not need.
set(QIR_PACKAGE_NAME qir-service-tools)
set(QIR_MAINTAINER "QIR Service Tools developers <qir-service-tools@example.org>" CACHE STRING
    "The Debian package's Maintainer field")
set(_pkgdir libexec/${QIR_PACKAGE_NAME})
set(_datadir share/${QIR_PACKAGE_NAME})
set(QIR_DATA_DIR /usr/${_datadir})
set(_out ${CMAKE_BINARY_DIR}/linux-package)
file(MAKE_DIRECTORY ${_out}/bin ${_out}/recordings)
set(_src ${PROJECT_SOURCE_DIR}/packaging/linux)

# Dates from SOURCE_DATE_EPOCH, so a rebuild is the same package. Without it
# the last commit's time (as scripts/package-linux.sh sets it), or else the
# start of today: a configure that changes nothing else then writes the same
# changelog and manual pages, and the build has nothing to redo.
set(_epoch_given "$ENV{SOURCE_DATE_EPOCH}")
if(_epoch_given STREQUAL "")
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _git_status ERROR_QUIET)
  if(NOT _git_status EQUAL 0 OR NOT _epoch MATCHES "^[0-9]+$")
    string(TIMESTAMP _now "%s" UTC)
    math(EXPR _epoch "${_now} / 86400 * 86400")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${_epoch})
endif()
string(TIMESTAMP QIR_DATE "%B %Y" UTC)
string(TIMESTAMP QIR_YEAR "%Y" UTC)
string(TIMESTAMP QIR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(_epoch_given STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
endif()

set(_programs qirtool)
foreach(p lineutil protoswitch qirview qirbench)
  if(TARGET ${p})
    list(APPEND _programs ${p})
  endif()
endforeach()
install(TARGETS ${_programs} RUNTIME DESTINATION ${_pkgdir})
# A library that is loaded, not run: no execute bits.
install(TARGETS libusbk LIBRARY DESTINATION ${_pkgdir}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(_files "")
foreach(p ${_programs})
  file(CREATE_LINK ../${_pkgdir}/${p} ${_out}/bin/${p} SYMBOLIC)
  install(FILES ${_out}/bin/${p} DESTINATION bin)

  # Every program has a manual page; qirtool's comes from its own help.
  set(_man ${_out}/${p}.1)
  if(p STREQUAL qirtool)
    add_custom_command(
      OUTPUT ${_man}.gz
      COMMAND bash ${_src}/qirtool-man.sh $<TARGET_FILE:qirtool> ${QIR_VERSION} "${QIR_DATE}"
              ${QIR_DATA_DIR} ${_man}
      COMMAND gzip -n -9 -f ${_man}
      DEPENDS qirtool ${_src}/qirtool-man.sh VERBATIM)
  else()
    configure_file(${_src}/man/${p}.1 ${_out}/man-src/${p}.1 @ONLY)
    add_custom_command(
      OUTPUT ${_man}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${_out}/man-src/${p}.1 ${_man}
      COMMAND gzip -n -9 -f ${_man}
      DEPENDS ${_out}/man-src/${p}.1 VERBATIM)
  endif()
  list(APPEND _files ${_man}.gz)
  install(FILES ${_man}.gz DESTINATION share/man/man1)

  if(NOT p STREQUAL qirtool)
    configure_file(${_src}/applications/qir-${p}.desktop ${_out}/qir-${p}.desktop @ONLY)
    install(FILES ${_out}/qir-${p}.desktop DESTINATION share/applications)
    foreach(size 16 24 32 48 64 256)
      install(FILES ${_src}/icons/${p}-${size}.png
              DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${p}.png)
    endforeach()
  endif()
endforeach()

# The terminal's self-test recordings, made by the simulator as for the
# Windows package; lineutil's desktop entry starts it in their folder.
set(_recordings "${_out}/recordings/FSK 1234567890.WAV" "${_out}/recordings/DTMF 1234567890C.WAV")
add_custom_command(
  OUTPUT ${_recordings}
  COMMAND $<TARGET_FILE:boxsim> recordings ${_out}/recordings
  DEPENDS boxsim VERBATIM)
list(APPEND _files ${_recordings})
install(FILES ${_recordings} DESTINATION ${_datadir})

install(FILES ${_src}/60-qir-boxes.rules DESTINATION lib/udev/rules.d)

# The debug file's type, which qirview's desktop entry opens, and its icon.
install(FILES ${_src}/mime/qir-service-tools.xml DESTINATION share/mime/packages)
foreach(size 16 24 32 48 64 256)
  install(FILES ${_src}/icons/application-x-qir-debug-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/mimetypes
          RENAME application-x-qir-debug.png)
endforeach()

configure_file(${_src}/copyright ${_out}/copyright @ONLY)
configure_file(${_src}/changelog.in ${_out}/changelog @ONLY)
add_custom_command(
  OUTPUT ${_out}/changelog.gz
  COMMAND gzip -n -9 -k -f ${_out}/changelog
  DEPENDS ${_out}/changelog VERBATIM)
list(APPEND _files ${_out}/changelog.gz)
install(FILES ${_out}/copyright ${_out}/changelog.gz ${PROJECT_SOURCE_DIR}/THIRD-PARTY.md
        DESTINATION share/doc/${QIR_PACKAGE_NAME})

add_custom_target(linux_package_files ALL DEPENDS ${_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QIR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${QIR_VERSION_DEBIAN})
set(CPACK_PACKAGE_VENDOR ${QIR_PUBLISHER})
set(CPACK_PACKAGE_CONTACT ${QIR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tools for QIR caller-ID and call-recorder boxes")
set(CPACK_PACKAGE_DESCRIPTION "Programs that list the attached QIR boxes, update their firmware, open a
terminal on them with a DTMF and FSK self-test, capture and view their
debug stream, and switch their output protocol: lineutil, protoswitch,
qirview, the service bench qirbench, which updates many boxes at once, and
the console tool qirtool. Boxes on USB serial ports and on
plain USB (through libusb) are found through udev, whose rule in this
package gives the plugdev group access to them and keeps ModemManager away.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
