# Debian packages by CPack: `cpack -G DEB` in a build folder (./build --package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tessarine developers")
set(CPACK_PACKAGE_CONTACT "The Tessarine developers <tessarine@users.noreply.github.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${KV_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tessarine kvserver)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_TESSARINE_PACKAGE_NAME tessarine)
# The programs live in /usr/bin (the one-folder layout the updater keeps needs them
# beside each other), which lintian allows only outside the games section.
set(CPACK_DEBIAN_TESSARINE_PACKAGE_SECTION x11)
set(CPACK_COMPONENT_TESSARINE_DESCRIPTION "Korean online role-playing game\nThe game client tessarine, its launcher korvan, which logs in and starts the\nclient, its updater ruvane, and the game's resource pack.")
set(CPACK_DEBIAN_KVSERVER_PACKAGE_NAME kvserver)
set(CPACK_DEBIAN_KVSERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_KVSERVER_PACKAGE_DEPENDS "tessarine (= ${PROJECT_VERSION}), adduser")
set(CPACK_COMPONENT_KVSERVER_DESCRIPTION "Tessarine reference game server\nThe game server kvserver (sign-up, login, game, update services) as a system\nservice, and the developers' and operators' tool kvtool.")
set(CPACK_DEBIAN_KVSERVER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/deb/kvserver/postinst
  ${CMAKE_SOURCE_DIR}/packaging/deb/kvserver/prerm
  ${CMAKE_SOURCE_DIR}/packaging/deb/kvserver/postrm
  ${CMAKE_SOURCE_DIR}/packaging/deb/kvserver/conffiles)
include(CPack)
