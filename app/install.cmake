# What makes the program a desktop application once installed: its menu entry, its icon in the
# hicolor theme at every size, and the AppStream metainfo that software centres read. The window
# icon is compiled in from the same PNGs. The Debian package comes last, since CPack packs
# whatever install rules exist when it is included.
set(TPV_APP_ID com.example.TavrinPictorView)
set(TPV_ICON_SIZES 16 22 24 32 48 64 128 256)

target_sources(tavrin-pictor-view PRIVATE ${CMAKE_CURRENT_LIST_DIR}/icons/icons.qrc)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/tavrin-pictor-view.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TPV_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/tavrin-pictor-view.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${TPV_ICON_SIZES})
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/tavrin-pictor-view-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME tavrin-pictor-view.png)
endforeach()

include(${PROJECT_SOURCE_DIR}/packaging/cpack.cmake)
