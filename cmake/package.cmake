# The Debian package (cpack -G DEB in the build tree): the installed tree under /usr, its runtime dependencies
# found by dpkg-shlibdeps from the binaries.
set(CPACK_PACKAGE_NAME kvrim)
set(CPACK_PACKAGE_VENDOR "KV-RIM service software team")
set(CPACK_PACKAGE_CONTACT "KV-RIM service software team <service@kv-rim.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KV-RIM terminal service software on a simulated terminal")
set(CPACK_PACKAGE_DESCRIPTION "The installer, flash worker, receiver updater and base library of the KV-RIM
operator terminals, with the simulated terminal that runs them: kvrim-sim, kvrim-worker, kvrim-pkgcheck,
kvrim-rcvsim and kvrim-rcvupdate, terminal profiles and sample install sticks.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
