# The one version of everything built here. CMake's project version is the
# only place it is written; a build from the commit tagged v<that version>
# is that version, any other build says it is on the way to it:
# 0.2.0-dev+1a2b3c4d5e6f (the commit), or 0.2.0-dev outside a git checkout.
#   QIR_VERSION         what the programs, the man pages and the Windows
#                       resources and installer say
#   QIR_VERSION_DEBIAN  the same for the Debian package, where "~" sorts a
#                       development build before its release
# A new commit or tag re-runs the configure (the package scripts configure
# on every run anyway), so the version never lags the checkout.

# The version of the checkout SOURCE_DIR whose project version is RELEASE,
# into OUT (script mode too: tests/packaging/version_of.cmake).
function(qir_version_of SOURCE_DIR RELEASE OUT)
  set(version ${RELEASE}-dev)
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    execute_process(COMMAND git -C ${SOURCE_DIR} tag --points-at HEAD --list "v*"
                    OUTPUT_VARIABLE tags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" tags "${tags}")
    if("v${RELEASE}" IN_LIST tags)
      set(version ${RELEASE})
    else()
      set(version ${RELEASE}-dev+${commit})
      foreach(tag ${tags})
        if(tag MATCHES "^v[0-9]+\\.[0-9]+\\.[0-9]+$")
          message(WARNING "The commit is tagged ${tag}, but the project version is ${RELEASE}: "
                          "this build calls itself ${version}")
        endif()
      endforeach()
    endif()
  endif()
  set(${OUT} ${version} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

qir_version_of(${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} QIR_VERSION)
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --git-dir
                OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE _git_status)
if(_git_status EQUAL 0)
  # Configure again when HEAD moves or a tag is made.
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} symbolic-ref -q HEAD
                  OUTPUT_VARIABLE _branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(_ref HEAD packed-refs refs/tags ${_branch})
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --path-format=absolute
                            --git-path ${_ref}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS "${_path}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
    endif()
  endforeach()
endif()
string(REPLACE "-" "~" QIR_VERSION_DEBIAN ${QIR_VERSION})
# For the package scripts, which read the cache.
set(QIR_VERSION ${QIR_VERSION} CACHE INTERNAL "The version this build says it is")
message(STATUS "QIR version ${QIR_VERSION}")
