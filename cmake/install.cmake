# Installed layout: murveld in bin/ and, on Linux, its systemd user unit. The unit names murveld
# by the prefix in force at install time, so `cmake --install --prefix DIR` and the Debian
# package (prefix /usr) both get a unit that starts the installed daemon.
include(GNUInstallDirs)

# Builds of the daemon for other hosts belong beside it here, where it looks for them.
install(TARGETS murveld tarnwickd-linux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(MURVEL_UNIT_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/murveld.service.in)
  set(MURVEL_BINDIR ${CMAKE_INSTALL_BINDIR})
  string(CONFIGURE [[
    # The user manager reads /usr/lib/systemd/user and <data dir>/systemd/user (such as
    # ~/.local/share/systemd/user); a prefix of /usr takes the first, any other the second.
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
    else()
      set(unit_dir "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
    endif()
    set(MURVELD "${CMAKE_INSTALL_PREFIX}/@MURVEL_BINDIR@/murveld")
    configure_file("@MURVEL_UNIT_TEMPLATE@" "@CMAKE_BINARY_DIR@/unit/murveld.service" @ONLY)
    file(INSTALL "@CMAKE_BINARY_DIR@/unit/murveld.service" DESTINATION "${unit_dir}")
  ]] install_unit @ONLY)
  install(CODE "${install_unit}")
endif()

# The Debian package: cmake --build build && (cd build && cpack -G DEB)
set(CPACK_PACKAGE_NAME murvel)
set(CPACK_PACKAGE_VENDOR murvel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal daemon with a browser front end")
set(CPACK_PACKAGE_CONTACT "murvel developers <murvel@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash")
set(CPACK_STRIP_FILES ON)
include(CPack)

# The installed layout, scripts/install and the package, checked from this build.
add_test(NAME install COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install PROPERTIES LABELS install TIMEOUT 300)

# The build for other hosts links every library but the C library into itself.
add_test(NAME static_build COMMAND ${CMAKE_SOURCE_DIR}/tests/install/static_build_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(static_build PROPERTIES LABELS install TIMEOUT 60)

# Which Node.js the build scripts use, and the digest check of the one they unpack.
add_test(NAME node_env COMMAND ${CMAKE_SOURCE_DIR}/tests/install/node_env_test.sh)
set_tests_properties(node_env PROPERTIES LABELS install TIMEOUT 60)

# The README's commands marked as checked, in a private namespace with a throwaway home.
add_test(NAME readme
         COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/in-namespace ${CMAKE_SOURCE_DIR}/tests/readme/readme_test.sh
                 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(readme PROPERTIES LABELS install TIMEOUT 600 SKIP_RETURN_CODE 77)
# Both run cpack, which builds in this tree first: one at a time.
set_tests_properties(install readme PROPERTIES RESOURCE_LOCK build_tree)
