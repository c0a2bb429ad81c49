# SPDX-License-Identifier: Apache-2.0
# The Debian package tollaven_<version>_<arch>.deb ("ninja package" or cpack -G DEB).
#
# The executable looks beside itself for its INI file, its data folder and its database, so
# everything it reads lies in one folder. The service writes only below /var/lib/tollaven (the
# StateDirectory of the packaged unit): the data folder beside the executable is a link there,
# and the packaged INI file names the database and the backup folder there. The INI file beside
# the executable is a link to the conffile in /etc/opt/tollaven, where an add-on package keeps
# its settings.

set(TOLLAVEN_PACKAGE_FOLDER /opt/tollaven)
set(TOLLAVEN_PACKAGE_ETC /etc/opt/tollaven)
set(TOLLAVEN_PACKAGE_STATE /var/lib/tollaven)
set(TOLLAVEN_PACKAGE_DOC /usr/share/doc/tollaven)
set(TOLLAVEN_PACKAGE_BUILD ${CMAKE_BINARY_DIR}/packaging)

# The packaged units, each filled in from the template that its program's "--install" also fills.
set(USER_LINE "User=tollaven")
function(tollaven_packaged_unit template executable hardening)
  set(EXEC_START ${TOLLAVEN_PACKAGE_FOLDER}/${executable})
  set(PACKAGE_HARDENING "${hardening}")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${template}.service.in
                 ${TOLLAVEN_PACKAGE_BUILD}/${template}.service @ONLY)
endfunction()
tollaven_packaged_unit(VantresoTollavenService tollavensvc [=[
# The service writes below /var/lib/tollaven only: its database, its data folder (the link
# data beside the executable), its backup and reject folders and its metrics. Other users may
# pass through the folder (0751) to reach the metrics folder, which node_exporter reads, and
# nothing else: every other entry in it is for the group tollaven alone.
ProtectSystem=strict
ProtectHome=yes
StateDirectory=tollaven
StateDirectoryMode=0751
# It runs as tollaven with no capability at all. What it creates is for the group tollaven
# (the capture process and the consumer) and nobody else.
CapabilityBoundingSet=
UMask=0007
RemoveIPC=yes]=])
# The capture program shares the service's user, state folder and umask; the group dialout
# gives it the serial ports. Without a capability it cannot listen on a port below 1024.
tollaven_packaged_unit(VantresoTollavenCapture tollavencap [=[
# The capture writes below /var/lib/tollaven only: its files in the data folder (the link
# data beside the executable) and its status file beside the database. The folder's mode is
# the service's, which both units set at their start.
ProtectSystem=strict
ProtectHome=yes
StateDirectory=tollaven
StateDirectoryMode=0751
# It runs as tollaven with no capability at all, with the group dialout for the serial
# ports. What it creates is for the group tollaven (the service) and nobody else.
SupplementaryGroups=dialout
CapabilityBoundingSet=
UMask=0007
RemoveIPC=yes]=])

# The data folder and the INI file beside the executable, as links to the folder the service
# may write and to the conffile; the programs on the administrator's PATH, as links to the
# executables (which find their files beside their resolved path).
file(MAKE_DIRECTORY ${TOLLAVEN_PACKAGE_BUILD}/link ${TOLLAVEN_PACKAGE_BUILD}/sbin)
file(CREATE_LINK ${TOLLAVEN_PACKAGE_STATE}/data ${TOLLAVEN_PACKAGE_BUILD}/link/data SYMBOLIC)
file(CREATE_LINK ${TOLLAVEN_PACKAGE_ETC}/tollavensvc.ini ${TOLLAVEN_PACKAGE_BUILD}/link/tollavensvc.ini
     SYMBOLIC)
foreach(exe tollavensvc tollavencap)
  file(CREATE_LINK ${TOLLAVEN_PACKAGE_FOLDER}/${exe} ${TOLLAVEN_PACKAGE_BUILD}/sbin/${exe} SYMBOLIC)
endforeach()

# The manual pages, the README and the Debian changelog, compressed as Debian keeps them.
foreach(pair "docs/tollavensvc.8|tollavensvc.8.gz" "docs/tollavencap.8|tollavencap.8.gz"
             "README.md|README.md.gz" "packaging/debian/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(
    OUTPUT ${TOLLAVEN_PACKAGE_BUILD}/${to}
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/${from} > ${TOLLAVEN_PACKAGE_BUILD}/${to}
    DEPENDS ${CMAKE_SOURCE_DIR}/${from}
    VERBATIM)
endforeach()
add_custom_target(
  tollaven_package_docs ALL
  DEPENDS ${TOLLAVEN_PACKAGE_BUILD}/tollavensvc.8.gz ${TOLLAVEN_PACKAGE_BUILD}/tollavencap.8.gz
          ${TOLLAVEN_PACKAGE_BUILD}/README.md.gz ${TOLLAVEN_PACKAGE_BUILD}/changelog.gz)

install(TARGETS tollavensvc tollavencap DESTINATION ${TOLLAVEN_PACKAGE_FOLDER})
install(FILES packaging/tollavensvc.ini DESTINATION ${TOLLAVEN_PACKAGE_ETC})
install(FILES ${TOLLAVEN_PACKAGE_BUILD}/link/data ${TOLLAVEN_PACKAGE_BUILD}/link/tollavensvc.ini
        DESTINATION ${TOLLAVEN_PACKAGE_FOLDER})
install(FILES schema/tollaven.sql DESTINATION ${TOLLAVEN_PACKAGE_FOLDER}/schema)
install(FILES ${TOLLAVEN_PACKAGE_BUILD}/sbin/tollavensvc ${TOLLAVEN_PACKAGE_BUILD}/sbin/tollavencap
        DESTINATION /usr/sbin)
install(FILES ${TOLLAVEN_PACKAGE_BUILD}/VantresoTollavenService.service
        ${TOLLAVEN_PACKAGE_BUILD}/VantresoTollavenCapture.service DESTINATION /lib/systemd/system)
install(FILES ${TOLLAVEN_PACKAGE_BUILD}/tollavensvc.8.gz ${TOLLAVEN_PACKAGE_BUILD}/tollavencap.8.gz
        DESTINATION /usr/share/man/man8)
install(FILES packaging/debian/copyright ${TOLLAVEN_PACKAGE_BUILD}/changelog.gz
              ${TOLLAVEN_PACKAGE_BUILD}/README.md.gz DESTINATION ${TOLLAVEN_PACKAGE_DOC})
install(FILES packaging/debian/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME tollaven)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tollaven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tollaven developers <dev@tollaven.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vantreso Tollaven Service: PBX call-detail records to export files")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[The service takes the capture files that a capture process writes into
its data folder, stages their call-detail records in SQLite, groups the
records of each call and writes one fixed-width line per call into an
export file per site.
.
It runs under systemd as the user tollaven and writes only below
/var/lib/tollaven. See tollavensvc(8).
.
The capture program tollavencap reads the records a PBX prints, from
serial ports and TCP connections, into those capture files. Its unit is
installed but not enabled: a site configures its sources first. See
tollavencap(8).]=])
# The licence: Apache-2.0 (its SPDX identifier), stated in Debian's machine-readable format
# in /usr/share/doc/tollaven/copyright.
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# The libraries from the executable (libsqlite3-0, libpcre2-8-0, libsystemd0 and the C++
# runtime) with their versions; sqlite3 makes the database, adduser the user and acl the data
# folder's default ACL.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sqlite3, adduser, acl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/preinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
