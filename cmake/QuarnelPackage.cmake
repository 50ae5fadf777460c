# What `cmake --install` copies and what the Debian package holds.
#
#   cmake --install build --prefix DIR   DIR/bin, DIR/etc/quarnel, DIR/share/quarnel, ...
#   cpack -G DEB --config build/CPackConfig.cmake
#                                        quarnel_<version>_amd64.deb (scripts/package.sh)
#
# The configuration and the systemd unit belong outside /usr: with the prefix /usr (the
# package's, or a staging copy of it as CPack makes) they go to /etc/quarnel and
# /lib/systemd/system beside it; with any other prefix, below that prefix like the rest.
include(GNUInstallDirs)
# Installing and packaging copy what is built and build nothing: the package of the test
# command's build must not rebuild the tree, and a release builds only the program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS quarnel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The table definitions with the sample rows, loaded before the first start; the alert and
# recording rules for Prometheus.
install(FILES ${CMAKE_SOURCE_DIR}/etc/schema.sql ${CMAKE_SOURCE_DIR}/etc/sample-data.sql
              ${CMAKE_SOURCE_DIR}/etc/prometheus/quarnel-rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quarnel)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/etc/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/etc/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quarnel)

# Installs `source` compressed as Debian wants changelogs and manual pages (gzip -9, no
# name or time in the header, so the package is the same for the same sources).
function(quarnel_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(gzipped ${CMAKE_BINARY_DIR}/gzipped/${name}.gz)
  install(CODE "
    file(MAKE_DIRECTORY \"${CMAKE_BINARY_DIR}/gzipped\")
    execute_process(COMMAND gzip -9n -c \"${source}\" OUTPUT_FILE \"${gzipped}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  ")
  install(FILES ${gzipped} DESTINATION ${destination})
endfunction()
quarnel_install_gzipped(${CMAKE_SOURCE_DIR}/etc/debian/changelog ${CMAKE_INSTALL_DOCDIR})
quarnel_install_gzipped(${CMAKE_SOURCE_DIR}/etc/debian/quarnel.1 ${CMAKE_INSTALL_MANDIR}/man1)

# The configuration holds the database password: readable by its owner alone (the unit
# hands the service a copy).
install(CODE "
  set(quarnel_root \"\${CMAKE_INSTALL_PREFIX}\")
  if(quarnel_root MATCHES \"^(.*)/usr/?$\")
    set(quarnel_root \"\${CMAKE_MATCH_1}\")
  endif()
  file(INSTALL DESTINATION \"\${quarnel_root}/etc/quarnel\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE
       FILES \"${CMAKE_SOURCE_DIR}/etc/quarnel.yaml\")
  file(INSTALL DESTINATION \"\${quarnel_root}/lib/systemd/system\" TYPE FILE
       FILES \"${CMAKE_SOURCE_DIR}/etc/systemd/quarnel.service\")
")

# The Debian package. Depends is computed by dpkg-shlibdeps from the libraries the program
# links; the configuration is a conffile, so an upgrade keeps the operator's edits.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quarnel maintainers <maintainers@users.noreply.c-seed-a57e1b4d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TV catalogue and device register service (gRPC)")
set(CPACK_PACKAGE_DESCRIPTION
    "quarnel keeps a catalogue of TV stream entries and a register of client\n\
devices in MySQL or MariaDB and serves them over gRPC as pb.QuarnelCenter\n\
(SearchTv, UpdateTv, Auth). It registers in etcd, checks app tokens against\n\
Redis, exposes Prometheus metrics and exports traces. The package runs it as\n\
a systemd service with readiness notification.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(quarnel_control ${CMAKE_BINARY_DIR}/debian-control)
file(WRITE ${quarnel_control}/conffiles "/etc/quarnel/quarnel.yaml\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quarnel_control}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
