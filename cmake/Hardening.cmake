# Hardened, reproducible optimised builds: the flags Debian's dpkg-buildflags
# gives for a package with every hardening feature on, set here so that every
# optimised build has them, not only the package script's.
#   stack protector     -fstack-protector-strong
#   checked libc calls  -D_FORTIFY_SOURCE=2 (needs optimisation), -Wformat -Werror=format-security
#   position-independent executables (-fPIE, -pie)
#   read-only relocations resolved at start: -z relro -z now
# And no build path in what is built: __FILE__ and debug information name the
# source and build folders as "." and "build".
# Sanitizer and fuzzing builds keep their own instrumentation and go without:
# the sanitizers replace the libc calls that _FORTIFY_SOURCE would check.
option(LUMENKEY_HARDEN "Hardening and reproducibility flags in Release, RelWithDebInfo and MinSizeRel builds" ON)

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(LUMENKEY_HARDEN AND NOT LUMENKEY_SANITIZE AND NOT LUMENKEY_FUZZ)
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options(
    "$<${optimised}:-fstack-protector-strong;-Wformat;-Werror=format-security>"
    # Some compilers define it already: undefined first, so one value holds.
    "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-Wdate-time>"
    "$<${optimised}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
  add_link_options("$<${optimised}:LINKER:-z,relro;LINKER:-z,now>")
endif()
