# Installs the npm package mdb-reader, at the version the tests are written
# against, into PREFIX/node_modules unless it is there already. Run by ctest
# as the set-up of the tests that read files with it; fails when npm fails.
#   cmake -DPREFIX=<dir> -DVERSION=<version> -P install_mdb_reader.cmake
set(manifest "${PREFIX}/node_modules/mdb-reader/package.json")
if(EXISTS "${manifest}")
  file(READ "${manifest}" text)
  string(JSON installed GET "${text}" version)
  if(installed STREQUAL VERSION)
    return()
  endif()
endif()
find_program(NPM npm REQUIRED)
file(MAKE_DIRECTORY "${PREFIX}")
execute_process(COMMAND "${NPM}" install --no-save --no-audit --no-fund --prefix "${PREFIX}" "mdb-reader@${VERSION}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm could not install mdb-reader@${VERSION} into ${PREFIX} (${result})")
endif()
