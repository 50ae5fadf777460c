# quarnel_use_fast_allocator(TARGET): links gperftools' thread-caching malloc into an
# executable. A served call makes dozens of small, short-lived allocations (the gRPC
# runtime's and the frame's), which the per-thread caches serve without locking. Sanitizer
# and fuzz builds keep their own allocator.
function(quarnel_use_fast_allocator target)
  if(QUARNEL_SANITIZE OR QUARNEL_FUZZ)
    return()
  endif()
  pkg_check_modules(TCMALLOC_MINIMAL REQUIRED IMPORTED_TARGET libtcmalloc_minimal)
  # Linked even though nothing names its symbols: it replaces malloc by being there.
  target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
  target_link_libraries(${target} PRIVATE PkgConfig::TCMALLOC_MINIMAL)
endfunction()
