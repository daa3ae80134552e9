# The emulator engine the stand-in links: the unicorn 2.1.1 build that
# scripts/fetch-engine installs in a private prefix when it is there (its guest
# stores stay on the engine's inline path), else the system's engine.
#
# Sets ENGINE_LIBRARY and ENGINE_INCLUDE_DIR, and the cache entries
# IMAGE_OPS_ENGINE_LIBRARY and IMAGE_OPS_ENGINE_STORES_INLINE that the stand-in's
# tests check its engine report against. Whatever links ENGINE_LIBRARY from the private prefix gets an RPATH to it,
# so the build tree runs without LD_LIBRARY_PATH.

set(IMAGE_OPS_ENGINE_PREFIX /usr/local/lib/image_ops/engine CACHE PATH
    "Where scripts/fetch-engine installs the emulator engine the stand-in prefers")

# The build the prefix must hold: 2.0.1 takes the slow path on every guest store,
# and so do releases after 2.1.1.
set(preferred_engine_version 2.1.1)

# Searched afresh at each configure, so that an engine fetched (or removed) since
# the last one is seen.
unset(IMAGE_OPS_PRIVATE_ENGINE_LIBRARY CACHE)
unset(IMAGE_OPS_PRIVATE_ENGINE_INCLUDE_DIR CACHE)
set(private_engine_stamp ${IMAGE_OPS_ENGINE_PREFIX}/VERSION)
set(private_engine_version "")
if(EXISTS ${private_engine_stamp})
    file(STRINGS ${private_engine_stamp} private_engine_version LIMIT_COUNT 1)
    find_library(IMAGE_OPS_PRIVATE_ENGINE_LIBRARY unicorn PATHS ${IMAGE_OPS_ENGINE_PREFIX}/lib NO_DEFAULT_PATH)
    find_path(IMAGE_OPS_PRIVATE_ENGINE_INCLUDE_DIR unicorn/unicorn.h PATHS ${IMAGE_OPS_ENGINE_PREFIX}/include
        NO_DEFAULT_PATH)
endif()

if(private_engine_version MATCHES "^${preferred_engine_version}-" AND IMAGE_OPS_PRIVATE_ENGINE_LIBRARY
   AND IMAGE_OPS_PRIVATE_ENGINE_INCLUDE_DIR)
    set(ENGINE_LIBRARY ${IMAGE_OPS_PRIVATE_ENGINE_LIBRARY})
    set(ENGINE_INCLUDE_DIR ${IMAGE_OPS_PRIVATE_ENGINE_INCLUDE_DIR})
    set(engine_stores_inline ON)
    message(STATUS "Emulator engine: unicorn ${private_engine_version} in ${IMAGE_OPS_ENGINE_PREFIX} "
                   "(guest stores inline)")
else()
    find_library(UNICORN_LIBRARY unicorn REQUIRED)
    find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h REQUIRED)
    set(ENGINE_LIBRARY ${UNICORN_LIBRARY})
    set(ENGINE_INCLUDE_DIR ${UNICORN_INCLUDE_DIR})
    set(engine_stores_inline OFF)
    message(STATUS "Emulator engine: the system's ${UNICORN_LIBRARY} (guest stores on its slow path; "
                   "scripts/fetch-engine installs unicorn ${preferred_engine_version} in ${IMAGE_OPS_ENGINE_PREFIX})")
endif()

set(IMAGE_OPS_ENGINE_LIBRARY ${ENGINE_LIBRARY} CACHE INTERNAL "The emulator engine the stand-in links")
set(IMAGE_OPS_ENGINE_STORES_INLINE ${engine_stores_inline} CACHE INTERNAL
    "The linked emulator engine keeps guest stores on its inline path")
