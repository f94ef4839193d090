# Installation and the Debian package: the programs in bin/, their manual
# pages in share/man/man1, the chain's schema in share/pharmacy, and
# `cpack -G DEB` in a release build folder.
include(GNUInstallDirs)

install(TARGETS pharmacy pharmacy-db RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs manual pages compressed with gzip -9n: the best compression,
# and no file name or time stamp inside, so the same page gives the same bytes.
find_program(PHARMACY_GZIP gzip REQUIRED)
set(manual_pages pharmacy.1 pharmacy-db.1)
set(compressed_pages)
foreach(page IN LISTS manual_pages)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(copy ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${PHARMACY_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND compressed_pages ${copy}.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${compressed_pages})
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The chain's schema, which pharmacy-db chain init applies from its own copy,
# for an owner who reads it or applies it with psql.
install(FILES ${PROJECT_SOURCE_DIR}/share/chain.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/pharmacy)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pharmacy)
set(CPACK_PACKAGE_VENDOR "The pharmacy maintainers")
set(CPACK_PACKAGE_CONTACT
    "Seed 7d8cc127 maintainers <maintainers@users.noreply.c-seed-7d8cc127.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drug stock keeper of one pharmacy")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "An interactive terminal menu keeps the catalogue of one pharmacy: drug
descriptions and the lots received under each, listed by name, by
expiration date, by drug and by laboratory; sales, removals and a report
of the drugs out of stock. pharmacy-db answers from the same database
file: the lots that expire, every lot of a recalled
id, the boxes left, an audit of the file, and exports as CSV or JSON Lines, and deliveries and stock-takes received from CSV. A chain of pharmacies pushes each branch's ledger and stock to one PostgreSQL database.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries the programs link give the package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Named as well, so that the package says so even where the shared-library
# scan finds no package for a library (a libcsv built by hand); the ledger's
# SHA-256 comes from OpenSSL's libcrypto.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcsv3, libssl3")
# pharmacy-db opens libpq only for the chain's commands, which a single
# pharmacy does without: recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpq5")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
