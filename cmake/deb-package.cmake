# The Debian package of the native build (component deb): the terminal console, vorstal-report,
# vorstal-db and the simulator in /usr/bin with man pages made from their --help, a systemd service per
# bench port, and /etc/vorstal/vorstal.ini for the services' device password.
set(VORSTAL_DEB_MAINTAINER "Vorstal developers <vorstal@example.com>"
    CACHE STRING "Maintainer field of the Debian package")
set(VORSTAL_DEB_VERSION ${PROJECT_VERSION}-1)
set(deb ${PROJECT_SOURCE_DIR}/resources/debian)
set(doc ${CMAKE_BINARY_DIR}/debian-doc)

# Man pages from the programs' own --help and --version, so they list the options the
# build has; help2man's include files add what --help does not say.
set(man_pages)
set(programs vorstal-cli gateway-sim vorstal-report)
if(TARGET vorstal-db)
  list(APPEND programs vorstal-db)
endif()
foreach(program ${programs})
  if(program STREQUAL vorstal-cli)
    set(what "bench test console for the QLT-K70 gateway, without a window")
  elseif(program STREQUAL vorstal-report)
    set(what "the HTML report of a vorstal-cli test record")
  elseif(program STREQUAL vorstal-db)
    set(what "the line's results database: import, follow, history, yield, report")
  else()
    set(what "a QLT-K70 gateway simulator for bench tests and demos")
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --section=1 "--name=${what}" --include=${deb}/${program}.h2m
            --output=${page} $<TARGET_FILE:${program}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} ${deb}/${program}.h2m
    VERBATIM)
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})

configure_file(${deb}/changelog.in ${doc}/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${doc}/changelog.Debian.gz
  COMMAND gzip -9nkf ${doc}/changelog.Debian
  DEPENDS ${doc}/changelog.Debian
  VERBATIM)
add_custom_target(deb_changelog ALL DEPENDS ${doc}/changelog.Debian.gz)

set(exec OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(read OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS ${programs} RUNTIME DESTINATION usr/bin PERMISSIONS ${exec} COMPONENT deb)
install(FILES ${man_pages} DESTINATION usr/share/man/man1 PERMISSIONS ${read} COMPONENT deb)
install(FILES ${deb}/vorstal-cli@.service DESTINATION lib/systemd/system PERMISSIONS ${read}
        COMPONENT deb)
# Root's until the package's postinst gives it to the services' user.
install(FILES ${deb}/vorstal.ini DESTINATION etc/vorstal PERMISSIONS OWNER_READ OWNER_WRITE
        COMPONENT deb)
install(FILES ${deb}/copyright ${doc}/changelog.Debian.gz DESTINATION usr/share/doc/vorstal-cli
        PERMISSIONS ${read} COMPONENT deb)

set(CPACK_DEBIAN_PACKAGE_NAME vorstal-cli)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VORSTAL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY before it as the synopsis.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Plays the cloud platform on a test bench: listens on a TCP port, lets one\n"
       "gateway log in by a challenge and an MD5 digest, supervises the link, and\n"
       "prints every transmitter report (temperature, humidity, battery, signal) as a\n"
       "log or JSON line, with exit codes for production-line scripts.\n"
       ".\n"
       "A systemd service per bench port (vorstal-cli@PORT) runs the console with its\n"
       "JSON lines in the journal. gateway-sim plays a gateway against it.\n"
       ".\n"
       "vorstal-db keeps the line's results in one database (SQLite or PostgreSQL):\n"
       "record files and the benches' broker results in, a serial's history, the\n"
       "yield and the line report out.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb}/postinst ${deb}/prerm ${deb}/postrm ${deb}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
