# The installed layout and the Debian package: `cpack -G DEB` in the build tree.
#
#   /usr/bin/qrt-recover, /usr/bin/qrtwizard
#   /usr/share/qrtwizard/FileIds.ini, FileIdChecks.ini   (found as ../share/qrtwizard from the
#                                                          programs' folder: TApplication::DataFolder)
#   /usr/share/applications/qrtwizard.desktop             (starts the wizard through pkexec)
#   /usr/share/polkit-1/actions/<action>.policy           (lets pkexec start it with a GUI)
#   /usr/share/icons/hicolor/<N>x<N>/apps/qrtwizard.png   (drawn by qrt_icon at build time)

# The menu entry and the polkit action name the wizard by its full path in the package.
set(QRT_PACKAGE_PREFIX /usr)
set(QRT_POLKIT_ACTION com.morvask.qrtwizard)
set(QRT_WIZARD_PATH ${QRT_PACKAGE_PREFIX}/bin/qrtwizard)

foreach(program qrt-recover qrtwizard)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION bin)
    endif()
endforeach()
if(QRT_DATA_FILES)
    install(FILES ${QRT_DATA_FILES} DESTINATION share/qrtwizard)
endif()

if(TARGET qrtwizard)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/qrtwizard.desktop.in
                   ${PROJECT_BINARY_DIR}/packaging/qrtwizard.desktop @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/polkit.policy.in
                   ${PROJECT_BINARY_DIR}/packaging/${QRT_POLKIT_ACTION}.policy @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/qrtwizard.desktop DESTINATION share/applications)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${QRT_POLKIT_ACTION}.policy
            DESTINATION share/polkit-1/actions)
    get_directory_property(_icon_sizes DIRECTORY src/wizard DEFINITION QRT_ICON_SIZES)
    foreach(size IN LISTS _icon_sizes)
        install(FILES ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/qrtwizard.png
                DESTINATION share/icons/hicolor/${size}x${size}/apps)
    endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qrtwizard)
set(CPACK_PACKAGE_VENDOR Morvask)
set(CPACK_PACKAGE_CONTACT "Morvask <${QRT_MAKER_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recovers deleted and lost files from memory cards and flash drives")
set(CPACK_PACKAGE_DESCRIPTION "QRT Wizard reads a FAT12, FAT16 or FAT32 memory card, flash drive or disk
image sector by sector and saves its live, deleted and lost files into a folder,
naming lost files by their content. The package holds the wizard (qrtwizard),
the command-line tool (qrt-recover) and the signature database both use.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${QRT_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${QRT_MAKER_HOST}/")
# The libraries the programs link come from dpkg-shlibdeps (dpkg-dev) where it is installed, else
# from this list of Debian 12 packages. The wizard also needs Qt's platform plugins and pkexec, which
# it does not link.
find_program(QRT_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(_depends)
if(NOT QRT_DPKG_SHLIBDEPS)
    list(APPEND _depends libc6 libstdc++6 libblkid1)
    if(TARGET qrtwizard)
        list(APPEND _depends libcurl4 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6)
    endif()
endif()
if(TARGET qrtwizard)
    list(APPEND _depends qt6-qpa-plugins "pkexec | policykit-1")
endif()
if(QRT_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
list(JOIN _depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

include(CPack)
