# Warnings and hardening for everything this project compiles and links, in every preset (the
# mingw cross-build included). Third-party headers come in as SYSTEM include folders (the
# imported and interface targets of cmake/Dependencies.cmake), so only our own code answers to
# the warnings. A build that must get past a warning on a new compiler can pass
# --compile-no-warning-as-error to cmake, or set ORVANE_WARNINGS_AS_ERRORS off.
option(ORVANE_WARNINGS_AS_ERRORS "Fail the build on a compiler warning" ON)
set(CMAKE_COMPILE_WARNING_AS_ERROR ${ORVANE_WARNINGS_AS_ERRORS})
add_compile_options(-Wall -Wextra)

set(_orvane_sanitized OFF)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(_orvane_sanitized ON)
endif()
if(_orvane_sanitized AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Once the sanitizers instrument it, GCC 12 reports -Wmaybe-uninitialized inside libstdc++
  # (<regex>'s automaton, std::function) where nothing is uninitialised; every other preset
  # keeps the warning as an error. Under ThreadSanitizer it also warns (-Wtsan) at every
  # atomic_thread_fence of Boost.Asio's headers, which the sanitizer does not model: a fact
  # about the tool, not a fault in the code.
  add_compile_options(-Wno-maybe-uninitialized)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    add_compile_options(-Wno-tsan)
  endif()
endif()

if(WIN32)
  # The stack protector; mingw links its runtime (libssp) statically with -static, so the
  # executables still need no DLL beyond the system's. ASLR, high-entropy ASLR and DEP are the
  # linker's defaults; asked for here so that no tool chain can drop them silently
  # (tests/binary_hardening.cmake reads them back from the PE header).
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
else()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
  # Sanitizer builds leave _FORTIFY_SOURCE off: the checked __*_chk variants it substitutes
  # bypass the sanitizers' interceptors of the same functions, so errors would go unreported.
  # It needs optimisation, which every other preset has.
  if(NOT _orvane_sanitized)
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
  endif()
  # Full RELRO with immediate binding: the GOT is read-only once the loader is done, and every
  # symbol is bound at start. The service's vfork child shares its parent's memory until it
  # execs; with lazy binding its first call of a libc function (sigaction, sigprocmask, dup2)
  # would run the dynamic linker there, on memory that is the parent's.
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
