# `cmake --install`: the programs in bin/, the game's data in share/tessarine/, the
# desktop's entries, icons and metainfo, man pages, and the server's unit and settings.
# Two components, one per Debian package: tessarine (the player's) and kvserver.
include(GNUInstallDirs)
set(KV_HOMEPAGE "https://github.com/tessarine/tessarine" CACHE STRING "The project's home page")
set(KV_APP_ID io.github.tessarine.Tessarine)
set(KV_PKG_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KV_GEN_DIR ${CMAKE_BINARY_DIR}/packaging)
set(KV_DATA_DEST ${CMAKE_INSTALL_DATADIR}/tessarine)

foreach(p tessarine korvan ruvane)
  if(TARGET ${p})
    install(TARGETS ${p} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tessarine)
  endif()
endforeach()
foreach(p kvserver kvtool)
  if(TARGET ${p})
    install(TARGETS ${p} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kvserver)
  endif()
endforeach()
install(FILES ${KV_PACK} ${CMAKE_SOURCE_DIR}/version DESTINATION ${KV_DATA_DEST} COMPONENT tessarine)
if(EXISTS ${KV_DIST_DIR}/release.pub OR TARGET ruvane)
  install(FILES ${KV_DIST_DIR}/release.pub DESTINATION ${KV_DATA_DEST} COMPONENT tessarine OPTIONAL)
endif()

# Generated: the icon theme's PNGs, the metainfo, compressed man pages and changelogs.
set(icon_stamp ${KV_GEN_DIR}/icons.stamp)
add_custom_command(OUTPUT ${icon_stamp}
  COMMAND $<TARGET_FILE:kvtool> content icons ${KV_GEN_DIR}/icons --name tessarine
  COMMAND ${CMAKE_COMMAND} -E touch ${icon_stamp}
  DEPENDS kvtool
  COMMENT "Drawing the desktop icons"
  VERBATIM)
configure_file(${KV_PKG_DIR}/${KV_APP_ID}.metainfo.xml.in ${KV_GEN_DIR}/${KV_APP_ID}.metainfo.xml @ONLY)
configure_file(${KV_PKG_DIR}/copyright ${KV_GEN_DIR}/copyright @ONLY)
set(man_outputs)
set(KV_MAN_PAGES tessarine.6 korvan.6 ruvane.6 kvserver.8 kvtool.8)
foreach(page ${KV_MAN_PAGES})
  set(out ${KV_GEN_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_GEN_DIR}/man
    COMMAND sh -c "gzip -9n < '${KV_PKG_DIR}/man/${page}' > '${out}'"
    DEPENDS ${KV_PKG_DIR}/man/${page}
    VERBATIM)
  list(APPEND man_outputs ${out})
endforeach()
set(changelog_outputs)
foreach(PKG tessarine kvserver)
  configure_file(${KV_PKG_DIR}/changelog.in ${KV_GEN_DIR}/${PKG}/changelog @ONLY)
  set(out ${KV_GEN_DIR}/${PKG}/changelog.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "gzip -9n < '${KV_GEN_DIR}/${PKG}/changelog' > '${out}'"
    DEPENDS ${KV_PKG_DIR}/changelog.in ${KV_GEN_DIR}/${PKG}/changelog
    VERBATIM)
  list(APPEND changelog_outputs ${out})
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${icon_stamp} ${man_outputs} ${changelog_outputs})

install(DIRECTORY ${KV_GEN_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor COMPONENT tessarine)
install(FILES ${KV_PKG_DIR}/${KV_APP_ID}.desktop ${KV_PKG_DIR}/io.github.tessarine.Ruvane.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tessarine)
install(FILES ${KV_GEN_DIR}/${KV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
  COMPONENT tessarine)
foreach(page tessarine.6 korvan.6 ruvane.6)
  install(FILES ${KV_GEN_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT tessarine)
endforeach()
install(FILES ${KV_GEN_DIR}/man/kvserver.8.gz ${KV_GEN_DIR}/man/kvtool.8.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT kvserver)
foreach(PKG tessarine kvserver)
  install(FILES ${KV_GEN_DIR}/copyright ${KV_GEN_DIR}/${PKG}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/../${PKG} COMPONENT ${PKG})
endforeach()

# The server as a system service: its unit, its account, its settings (a conffile).
# These go where the system looks for them whatever the prefix; an installation into
# a home folder leaves them out with KV_INSTALL_SYSTEM_FILES=OFF.
option(KV_INSTALL_SYSTEM_FILES "Install the server's systemd unit, sysusers entry and /etc settings" ON)
if(KV_INSTALL_SYSTEM_FILES)
  install(FILES ${KV_PKG_DIR}/kvserver.service DESTINATION /lib/systemd/system COMPONENT kvserver)
  install(FILES ${KV_PKG_DIR}/kvserver.sysusers DESTINATION /usr/lib/sysusers.d RENAME kvserver.conf
    COMPONENT kvserver)
  install(FILES ${KV_PKG_DIR}/kvserver.conf DESTINATION /etc/kvserver COMPONENT kvserver)
endif()
