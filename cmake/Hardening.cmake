# Debian's hardening for every program and module built here, as
# dpkg-buildflags would add it: stack protector, format checks, PIE, full
# RELRO with immediate binding, and checked libc calls. The sanitizer trees
# keep all of it but the checked calls, which hide overflows from ASan and
# need optimisation, which a Debug tree does not have.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(WARNING "the linker cannot build position-independent executables: ${pie_output}")
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)
if(NOT VELMO_SANITIZE)
  # A compiler that fortifies on its own may pick another level; this one is
  # Debian's.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>")
endif()
