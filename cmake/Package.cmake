# The Debian package: `cpack -G DEB` in a build folder writes
# corvane_<version>_<arch>.deb from the "system" install component, the
# program built without an update channel.
include(GNUInstallDirs)

# Folders made by an install (the package's, a release archive's) are 0755
# whatever the builder's umask: Debian wants that, and a group-writable
# folder in a release would make the per-user installer refuse it.
set(corvane_directory_permissions
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${corvane_directory_permissions})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${corvane_directory_permissions})

set(corvane_package_files "${PROJECT_BINARY_DIR}/package-files")
set(corvane_linux "${PROJECT_SOURCE_DIR}/resources/linux")
# Debian wants the manual page and the changelog compressed, without a time
# stamp in the gzip header.
set(corvane_compressed)
foreach(file corvane.1 corvane-headless.1 changelog)
  add_custom_command(OUTPUT "${corvane_package_files}/${file}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${corvane_package_files}"
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" gzip
      "${corvane_linux}/${file}" "${corvane_package_files}/${file}.gz"
    DEPENDS "${corvane_linux}/${file}"
    COMMENT "Compressing ${file}"
    VERBATIM)
  list(APPEND corvane_compressed "${corvane_package_files}/${file}.gz")
endforeach()
add_custom_target(corvane_package_files ALL DEPENDS ${corvane_compressed})

# corvane-headless is what `corvane --headless` runs: its page is corvane's.
install(FILES "${corvane_package_files}/corvane.1.gz" "${corvane_package_files}/corvane-headless.1.gz"
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${corvane_linux}/io.github.corvane.Corvane.metainfo.xml"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${corvane_linux}/copyright" "${corvane_package_files}/changelog.gz"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane COMPONENT system EXCLUDE_FROM_ALL)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE corvane_deb_arch
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT corvane_deb_arch)
  set(corvane_deb_arch amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL system)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME corvane)
set(CPACK_DEBIAN_FILE_NAME "corvane_${PROJECT_VERSION}_${corvane_deb_arch}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${corvane_deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvane developers <corvane@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/corvane/corvane")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client")
# A Secret Service holds the store's key; Wayland sessions need Qt's plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray application that keeps SSH tunnels up")
# CPack puts the summary first and indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvane keeps a list of SSH port-forwarding tunnels connected from the
system tray. It runs the system's OpenSSH client for each tunnel, says in
plain sentences why a tunnel is down and reconnects by itself with growing
waits. It runs its own key agent and known-hosts file, makes a fresh
Ed25519 key for every entry with an authorized-keys line limited to that one
tunnel, and keeps its entries encrypted under a key in the desktop's keyring.")
include(CPack)
