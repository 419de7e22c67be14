# The generator (tools/vesk-new) and the Debian package it builds.

# Flag validation: no build, only the configuration check of this build tree.
add_test(NAME generator.validation
         COMMAND "${SYSTEM_PYTHON}" "${IT_DIR}/rig/run_tests.py" test_generator
         WORKING_DIRECTORY "${IT_DIR}")
set_tests_properties(generator.validation PROPERTIES
  ENVIRONMENT "VESK_CONFIG_CHECK=$<TARGET_FILE:vesk-config-check>;PYTHONDONTWRITEBYTECODE=1"
  TIMEOUT 60
  SKIP_RETURN_CODE 77)

# Two apps for two loopback fixture sites, built once per test run by the generator in one
# reused build folder (the compiler launcher of this tree carries over, so ccache serves it).
set(PKG_OUT "${CMAKE_CURRENT_BINARY_DIR}/packages")
set(pkg_cmake_args "")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND pkg_cmake_args --cmake-arg=-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
                             --cmake-arg=-DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})
endif()
set(pkg_common --build-dir "${PKG_OUT}/build" --checker "$<TARGET_FILE:vesk-config-check>" -j 2 ${pkg_cmake_args})
# Beta's comment and maintainer hold what CMake code and shell words would evaluate or split
# (test_package.py checks that they reach the package as typed); a bracket argument keeps them
# literal here.
set(pkg_beta_texts [=[--comment 'Mail $ENV{HOME} ${CMAKE_COMMAND} "quoted" a;b back\slash @PROJECT_NAME@' --maintainer 'Jo "Q" $HOME; x\y <jo@example.com>']=])
add_test(NAME package.build
         COMMAND sh -e -c "env -u DEBFULLNAME -u DEBEMAIL \"$0\" \"$@\" --name 'Pkgtest Alpha' --out '${PKG_OUT}/alpha' http://127.0.0.1:18480/index.html && \"$0\" \"$@\" --name 'Pkgtest Beta' --out '${PKG_OUT}/beta' --find --zoom 110 --multi-window --theme-color '#1A2b3c' ${pkg_beta_texts} http://127.0.0.1:18481/index.html"
                 "${CMAKE_SOURCE_DIR}/tools/vesk-new" ${pkg_common})
set_tests_properties(package.build PROPERTIES FIXTURES_SETUP vesk_packages TIMEOUT 1200 RUN_SERIAL TRUE)

vesk_integration_test(test_package ENVIRONMENT "VESK_TEST_PACKAGES=${PKG_OUT}"
                      PROPERTIES FIXTURES_REQUIRED vesk_packages)
