# Every dependency comes from Debian's packages (installed by ./velmo) or npm.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

if(VELMO_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELMO_BENCH)
  find_package(benchmark REQUIRED)
endif()

if("rostrel" IN_LIST VELMO_COMPONENTS)
  find_package(Boost 1.74 REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n)
  pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
endif()
