# Program images for the coprocessor: freestanding C (or assembly) compiled for a
# big-endian MIPS32r2 core, linked at 0x2000 and packed into the image format.
#
#   add_zeph_image(<module> NAME <image> WORDS <n> SOURCES <files...> [FLAGS <flags...>])
#
# compiles and links the program, packs it to exactly <n> code words (the build fails
# with a message when it does not fit) and adds the packed image to <module> as the
# exported data object <image>, declared for the module's code in <module>_images.h.
# The linked ELF stays in the build tree as
# zeph/<image>.elf for disassembly.

find_program(ZEPH_CLANG NAMES clang clang-14 REQUIRED)
find_program(ZEPH_LLD NAMES ld.lld ld.lld-14 REQUIRED)

set(ZEPH_DIR ${CMAKE_CURRENT_LIST_DIR}/../zeph)
set(ZEPH_CFLAGS --target=mips-unknown-elf -march=mips32r2 -mabi=32 -O2 -ffreestanding -fno-builtin
    -nostdlib -ffunction-sections -fdata-sections -mno-abicalls -fno-pic -G0 -fomit-frame-pointer -fno-stack-protector
    -Wall -Wextra -Werror=implicit-function-declaration -I${ZEPH_DIR} -I${CMAKE_CURRENT_LIST_DIR}/../common)
set(ZEPH_RUNTIME_SOURCES ${ZEPH_DIR}/crt0.S ${ZEPH_DIR}/zeph_rt.c)

function(add_zeph_image module)
    cmake_parse_arguments(ZI "" "NAME;WORDS" "SOURCES;FLAGS" ${ARGN})
    if(NOT ZI_NAME OR NOT ZI_WORDS OR NOT ZI_SOURCES)
        message(FATAL_ERROR "add_zeph_image(${module}): NAME, WORDS and SOURCES are required")
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/zeph/${ZI_NAME})
    # The record layouts (<module>_records.h, common/*_records.h) the images include.
    file(GLOB ZI_RECORDS ${CMAKE_CURRENT_SOURCE_DIR}/*_records.h ${ZEPH_DIR}/../common/*_records.h)
    set(objects "")
    foreach(src ${ZEPH_RUNTIME_SOURCES} ${ZI_SOURCES})
        get_filename_component(abs ${src} ABSOLUTE)
        get_filename_component(base ${src} NAME_WE)
        set(obj ${out}/${base}.o)
        add_custom_command(OUTPUT ${obj}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
            COMMAND ${ZEPH_CLANG} ${ZEPH_CFLAGS} -I${CMAKE_CURRENT_SOURCE_DIR} ${ZI_FLAGS} -MD -MF ${obj}.d -c ${abs} -o ${obj}
            DEPENDS ${abs} ${ZEPH_DIR}/zeph.h ${ZI_RECORDS}
            DEPFILE ${obj}.d
            COMMENT "zeph: compiling ${ZI_NAME}/${base}"
            VERBATIM)
        list(APPEND objects ${obj})
    endforeach()
    set(elf ${out}.elf)
    set(bin ${out}.bin)
    set(packed ${out}_image.cpp)
    set(ldflags -T ${ZEPH_DIR}/zeph.ld --defsym=ZEPH_WORDS=${ZI_WORDS} --gc-sections -static -nostdlib)
    add_custom_command(OUTPUT ${elf} ${bin}
        COMMAND ${ZEPH_LLD} ${ldflags} -o ${elf} ${objects}
        COMMAND ${ZEPH_LLD} ${ldflags} --oformat=binary -o ${bin} ${objects}
        DEPENDS ${objects} ${ZEPH_DIR}/zeph.ld
        COMMENT "zeph: linking ${ZI_NAME}"
        VERBATIM)
    add_custom_command(OUTPUT ${packed}
        COMMAND zeph-pack ${ZI_NAME} ${ZI_WORDS} ${bin} ${packed}
        DEPENDS ${bin} zeph-pack
        COMMENT "zeph: packing ${ZI_NAME} into ${ZI_WORDS} code words"
        VERBATIM)
    target_sources(${module} PRIVATE ${packed})
    set_property(TARGET ${module} APPEND PROPERTY QUON_EXPORTS ${ZI_NAME})
    set_property(TARGET ${module} APPEND PROPERTY QUON_IMAGE_SOURCES ${packed})
    set_property(TARGET ${module} APPEND PROPERTY QUON_IMAGES ${ZI_NAME})
    set_property(TARGET ${module} APPEND PROPERTY QUON_IMAGE_DECLARATIONS "QUON_IMAGE(${ZI_NAME}, ${ZI_WORDS})")
endfunction()
