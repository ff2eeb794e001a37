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

# The fuzz targets build rostrel's modules themselves, so they need its
# dependencies without building rostrel.
if("rostrel" IN_LIST VELMO_COMPONENTS OR VELMO_FUZZ)
  find_package(Boost 1.74 REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n)
  pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
  # The desktop backend: the accessibility bus (D-Bus), the window list (X11),
  # and the accessibility bus's role and state numbers (a header of constants).
  pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  find_path(ATSPI_CONSTANTS_DIR atspi/atspi-constants.h PATH_SUFFIXES at-spi-2.0 REQUIRED)
endif()

if("sonavel" IN_LIST VELMO_COMPONENTS)
  find_package(Boost 1.74 REQUIRED)
  pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
  # Lag probe FFT; the echo canceller in either generation of its library
  # (sonavel/audio_processing picks the adapter); SpeexDSP as a bench anchor.
  pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
  pkg_check_modules(WEBRTC_APM_LEGACY IMPORTED_TARGET webrtc-audio-processing<1)
  pkg_check_modules(WEBRTC_APM_MODERN IMPORTED_TARGET webrtc-audio-processing-2)
  if(NOT WEBRTC_APM_MODERN_FOUND)
    pkg_check_modules(WEBRTC_APM_MODERN IMPORTED_TARGET webrtc-audio-processing-1)
  endif()
  if(VELMO_BENCH)
    pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
  endif()
  # Audio devices and the output mix (PulseAudio, or PipeWire's pulse server).
  pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
endif()

if("calendry" IN_LIST VELMO_COMPONENTS)
  pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
  if(NOT TARGET PkgConfig::URIPARSER)
    pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
  endif()
  if(NOT TARGET ICU::uc)
    find_package(ICU REQUIRED COMPONENTS uc i18n)
  endif()
endif()
