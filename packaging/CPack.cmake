# The Debian package: `cpack -G DEB` in a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh) builds
# zelmail_VERSION_amd64.deb with the three programs, their man pages, the unit
# and the MTA lines; the maintainer scripts make the system user, the folders
# and the release key.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelmail)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zelmail maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "e-mail parsing module for mail scanners, with a milter")
set(CPACK_PACKAGE_DESCRIPTION "zelmail walks every message's MIME tree, offers each attachment and hidden uuencoded part to a scanner, and writes the message back without what was dropped. zelmail-milter runs it in Postfix or Sendmail with clamd; zelmail-quarantine lists and releases what the milter stored.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libmilter1.0.1, libssl3, libmagic1, libarchive13, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "postfix | mail-transport-agent, clamav-daemon")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_LIST_DIR}/debian/postinst;${CMAKE_CURRENT_LIST_DIR}/debian/prerm;${CMAKE_CURRENT_LIST_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The install rules name only the programs, their pages and the deployment
# files; the programs go stripped.
set(CPACK_STRIP_FILES ON)
include(CPack)
