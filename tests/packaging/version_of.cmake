# Prints the version cmake/QirVersion.cmake gives the checkout SRC whose
# project version is RELEASE:
#   cmake -DSRC=dir -DRELEASE=X.Y.Z -P version_of.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/QirVersion.cmake)
qir_version_of(${SRC} ${RELEASE} version)
message(STATUS "version ${version}")
