# Every dependency is a Debian package (see scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(QSV_VORBIS REQUIRED IMPORTED_TARGET vorbisenc vorbisfile vorbis ogg)
pkg_check_modules(QSV_MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
find_package(PostgreSQL REQUIRED) # libpq, for the shared store
