# The Debian package, made by CPack from the install rules (make package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dov)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dov♪ project <dov@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop photo stand with a clock")
# The long description, one line of the control file per line.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "dov♪ shows one picture stretched over one small window and can draw an\n"
       "analog clock over it in a colour you mix. The window is dragged by the\n"
       "picture, takes picture files dropped from the file manager, can lose and\n"
       "regain its frame, and remembers all of it. Its user interface is Japanese.\n"
       "\n"
       "It shows JPEG, PNG, bitmap, icon and Windows metafile (WMF, EMF) pictures;\n"
       "picture-tool inspects, decodes and converts them from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://dov.example.org/)
# The libraries the programs link are found by dpkg-shlibdeps. What they
# load at run time is not linked and is named here: Qt's platform plugins
# (X11), its translation of its own dialogs and the face of the windows;
# Qt's Wayland plugin and the faces metafiles are drawn with are recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-wayland, fonts-ipafont-mincho, fonts-dejavu-core, fonts-liberation2, fonts-crosextra-carlito, \
fonts-crosextra-caladea, fonts-opensymbol, fonts-symbola")
include(CPack)
