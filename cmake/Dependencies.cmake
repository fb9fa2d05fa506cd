# System libraries, all from Debian 12 packages (contrib/install_deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem thread date_time)
find_package(fmt 9 REQUIRED)

pkg_check_modules(UNIVALUE REQUIRED IMPORTED_TARGET libunivalue)
pkg_check_modules(LIBEVENT REQUIRED IMPORTED_TARGET libevent libevent_pthreads)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)

if(QRV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QRV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The node: LevelDB (with its in-memory environment for tests), ZeroMQ.
find_package(leveldb REQUIRED)
find_library(LEVELDB_MEMENV_LIBRARY NAMES memenv REQUIRED)
add_library(qrv_leveldb_memenv STATIC IMPORTED)
set_target_properties(qrv_leveldb_memenv PROPERTIES IMPORTED_LOCATION ${LEVELDB_MEMENV_LIBRARY})
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)

# The graphical program: Qt 5.15 (widgets, local sockets, the desktop
# notification bus, QTest for the widget tests) and libqrencode for payment
# request QR codes.
if(QRV_BUILD_GUI)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network DBus Test)
  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
endif()
