# Where `cmake --install` puts the programs and their files, and the Debian package built from
# them by CPack (`cpack` in the build folder, or scripts/package).
include(GNUInstallDirs)

set(ORVEK_PACKAGE kestrane-upload)
# The folder of the help file, named by "BrokerDr" in the machine-wide settings.
set(ORVEK_HELP_DIR ${CMAKE_INSTALL_DATADIR}/${ORVEK_PACKAGE})
set(ORVEK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ORVEK_PACKAGE})

set(ORVEK_PROGRAMS kestrane-upload orvek-rpc orvek-testserver)
if(TARGET orvek-authproxy)
    list(APPEND ORVEK_PROGRAMS orvek-authproxy)
endif()
install(TARGETS ${ORVEK_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES packaging/pemlo.hlp DESTINATION ${ORVEK_HELP_DIR})
install(FILES packaging/kestrane-upload.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/kestrane-upload.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES tools/testserver/demo-site.ini DESTINATION ${ORVEK_DOC_DIR})

# Manual pages, compressed as Debian keeps them.
set(ORVEK_MAN_PAGES kestrane-upload.1 orvek-rpc.1 orvek-testserver.1)
set(ORVEK_MAN_OUT)
foreach(page IN LISTS ORVEK_MAN_PAGES)
    set(out ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/man/${page} > ${out}
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/${page}
        VERBATIM)
    list(APPEND ORVEK_MAN_OUT ${out})
endforeach()
# The stand-in proxy's page is made from its --help, so that it follows the program's options.
if(TARGET orvek-authproxy)
    set(out ${PROJECT_BINARY_DIR}/man/orvek-authproxy.1.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:orvek-authproxy> -DNAME=orvek-authproxy
                "-DSUMMARY=a stand-in authentication proxy for tests and site rehearsals"
                -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/ManFromHelp.cmake
        DEPENDS orvek-authproxy ${PROJECT_SOURCE_DIR}/cmake/ManFromHelp.cmake
        VERBATIM)
    list(APPEND ORVEK_MAN_OUT ${out})
endif()
add_custom_target(orvek_man_pages ALL DEPENDS ${ORVEK_MAN_OUT})
install(FILES ${ORVEK_MAN_OUT} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The machine-wide settings file, with "BrokerDr" naming the help folder below the prefix the
# files are installed under (known only at install time: CPack installs below /usr). An example
# goes to the documentation; the package also installs it as /etc/orvek/HKEY_LOCAL_MACHINE.reg.
install(CODE "
    set(ORVEK_HIVE_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/HKEY_LOCAL_MACHINE.reg.in\")
    set(ORVEK_HIVE_STAGE \"${PROJECT_BINARY_DIR}/packaging/doc\")
    set(ORVEK_HIVE_NAME HKEY_LOCAL_MACHINE.reg.example)
    set(ORVEK_HIVE_DEST \"\${CMAKE_INSTALL_PREFIX}/${ORVEK_DOC_DIR}\")
    set(ORVEK_HELP_FOLDER \"\${CMAKE_INSTALL_PREFIX}/${ORVEK_HELP_DIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallHive.cmake\")
")
install(CODE "
    set(ORVEK_HIVE_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/HKEY_LOCAL_MACHINE.reg.in\")
    set(ORVEK_HIVE_STAGE \"${PROJECT_BINARY_DIR}/packaging/etc\")
    set(ORVEK_HIVE_NAME HKEY_LOCAL_MACHINE.reg)
    set(ORVEK_HIVE_DEST /etc/orvek)
    set(ORVEK_HELP_FOLDER \"\${CMAKE_INSTALL_PREFIX}/${ORVEK_HELP_DIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallHive.cmake\")
" COMPONENT conffile EXCLUDE_FROM_ALL)

# The Debian package: everything above plus the configuration file, which dpkg keeps when a site
# has changed it.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/orvek/HKEY_LOCAL_MACHINE.reg\n")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVEK_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Kestrane Pharmacy Informatics")
set(CPACK_PACKAGE_CONTACT "Kestrane Pharmacy Informatics <pharmacy-it@kestrane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sends the wholesaler's invoice to the central information system")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kestrane Upload finds the electronic invoice that the wholesaler's ordering software
leaves on the pharmacy workstation, checks its name and integrity value, signs the
user on to the site's central information system and uploads the invoice over its
remote procedure protocol. Includes orvek-rpc, a command-line client for
administrators, and orvek-testserver, a stand-in server for rehearsals.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; Qt's X11 platform plugin, the SQLite
# driver of the upload history and the fonts the windows were laid out for are not linked, so
# they are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# One package holding the default files and the configuration file.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified conffile)
include(CPack)
